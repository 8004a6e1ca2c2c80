// The desktop program: everything happens in run().
#include "app/run.h"

int main() {
  quillmar::app::run();
}

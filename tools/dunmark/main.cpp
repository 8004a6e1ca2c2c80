// dunmark <eval.jsonl>: how often the colour pick names the right subject on labelled cases.

#include "tools/dunmark/run.h"

int main(int argc, char** argv) {
  return quillmar::dunmark::dunmark_main(argc, argv);
}

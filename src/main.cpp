/*
 * Hands control to `quillmar::run`; when that returns normally, the exit code is 0.
 */
#include "run.h"

int main() { quillmar::run(); }

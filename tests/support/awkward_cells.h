#pragma once
// Cells a file may hold, for the tests that check an answer written as text against the dump
// of its value: multi-byte and four-byte characters, the line separator, every escape the
// writer has, control bytes, blanks, numbers in text, white space around and inside.

#include <string>
#include <vector>

namespace quillmar::testing {

inline const std::vector<std::string> kAwkwardCells = {"Zo\xC3\xAB",
                                                       "\xE6\x9D\x8E \xE5\xB0\x8F\xE9\xBE\x99",
                                                       "\xF0\x9F\x98\x80",
                                                       "\xE2\x80\xA8",
                                                       "a\"b\\c/d",
                                                       "\x01\x1F\x7F",
                                                       "\b\f",
                                                       "in\tside\nline\rend",
                                                       "",
                                                       "   ",
                                                       " \t ",
                                                       "007",
                                                       "-0",
                                                       "1e5",
                                                       "3.25",
                                                       "  padded  ",
                                                       "\xC2\xA0nbsp\xC2\xA0",
                                                       "<&>",
                                                       "{\"k\":1}"};

}  // namespace quillmar::testing

#pragma once
// The generated character table behind toTraditional; see tools/make_traditional_table.py.

namespace velto::detail {

// Parallel UTF-8 strings of equal length in characters: the keys in code-point order
// and, at the same positions, their Traditional forms.
extern const char* const simplifiedCharacters;
extern const char* const traditionalCharacters;

}  // namespace velto::detail

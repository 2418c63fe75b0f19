// Conversion of short LaTeX formulas (field names, axis labels) to plain
// Unicode text that any text control can show.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// One entry of the command table: either a fixed replacement text, or a
// function of `args_count` already converted argument texts.
struct Command {
  using Function = std::function<std::string(const std::vector<std::string>& args)>;

  bool is_callable = false;
  std::string replacement;
  int args_count = 0;
  Function function;
};

// Keys and values are single characters, UTF-8 encoded.
using SymbolMap = std::map<std::string, std::string>;

extern const SymbolMap mod_symbols;  // superscript characters
extern const SymbolMap sub_symbols;  // subscript characters
extern const std::map<std::string, Command> commands;  // keyed by name without backslash

// Converts UTF-8 LaTeX to UTF-8 text. Text that ends inside a construct gives
// "". Throws std::invalid_argument for \mathbb of anything but N, Z, Q, R, C.
// Malformed UTF-8 bytes are read as U+FFFD.
std::string latex2utf(std::string_view src);

// Superscript / subscript form of an already converted text, or "^(arg)" /
// "_(arg)" when some character has no such form.
std::string cmd_mod(std::string_view arg);
std::string cmd_sub(std::string_view arg);

// Fraction of two converted texts: a vulgar fraction character, a/b with
// super- and subscripts, or "(a)⁄(b)".
std::string cmd_frac(std::string_view numerator, std::string_view denominator);
// Table form: exactly two arguments, else std::invalid_argument.
std::string cmd_frac(const std::vector<std::string>& args);

// Whether every character (code point) of `text` is one of `chars`.
bool is_str_in(std::string_view text, std::string_view chars);
// Whether every character of `text` is a key of `symbols`.
bool is_str_in(std::string_view text, const SymbolMap& symbols);

}  // namespace ombrel

/*
 * Expands a terminal capability into the bytes to send, in one pass from left to right. Plain
 * characters are copied, padding is dropped, and each % operator works on a stack of integers,
 * prints from it, or moves the reading position. Conditionals need no tree: skip_part finds where
 * reading resumes when a branch is left out. The stack and both sets of variables live for a
 * single call, so no call affects the next.
 */
#include "runtime/host/linux/terminal_parameters.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel::host {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of a padding mark at the start of text ("$<5*>"), or 0 when
// the text holds none: the mark is a delay of digits with at most one
// decimal, and "*" or "/" after it.
std::size_t padding_length(std::string_view text) {
  // For "$<5*>" the result is 5, the length of the whole mark. Without a digit or the closing ">"
  // it is 0, and the caller then copies the "$" as ordinary text.
  if (!text.starts_with("$<")) return 0;
  std::size_t at = 2;
  const std::size_t digits_from = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at == digits_from) return 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  while (at < text.size() && (text[at] == '*' || text[at] == '/')) ++at;
  return at < text.size() && text[at] == '>' ? at + 1 : 0;
}

// From just after a %? part's %t or %e: where the text goes on when the
// part is left out. stop_at_else: a false condition goes on behind its
// own %e; a finished part goes on behind its %;.
std::size_t skip_part(std::string_view text, std::size_t at, bool stop_at_else) {
  // depth counts the %? opened inside the skipped part, so that their %e and %; are not taken for
  // the ones being looked for. Text that ends first gives a position at or past its end, which
  // stops the caller's loop.
  int depth = 0;
  while (at < text.size()) {
    if (text[at++] != '%' || at >= text.size()) continue;
    const char op = text[at++];
    if (op == '\'') {
      // The constant may itself be '%', which would otherwise be read as the start of an operator.
      at += 2;  // the constant and its closing quote
    } else if (op == '?') {
      ++depth;
    } else if (op == ';') {
      if (depth-- == 0) return at;
    } else if (op == 'e' && depth == 0 && stop_at_else) {
      return at;
    }
  }
  return at;
}

// Runs one printf conversion in two steps: the first call only measures, the second fills a buffer
// with room for the closing NUL, which is then cut off. "03d" with 7 gives "007". The conversion
// must take exactly one int; the caller lets through only flags, digits, points and the letters d,
// o, x, X and s.
std::string formatted(std::string_view conversion, int value) {
  std::string format = "%";
  format += conversion;
  if (format.back() == 's') format.back() = 'd';  // parameters are numbers
  const int length = std::snprintf(nullptr, 0, format.c_str(), value);
  if (length <= 0 || length > 1024) return {};  // no terminal takes a number that wide
  std::string out(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace

// With parameters 5 and 10, "\E[%i%p1%d;%p2%dH" becomes ESC[6;11H: %i raises both to count from 1,
// then each %p pushes one and %d prints it. Parameters after the ninth are ignored.
std::string with_parameters(std::string_view capability, std::span<const int> parameters) {
  std::array<int, 9> parameter{};
  std::size_t count = 0;
  for (int value : parameters)
    if (count < parameter.size()) parameter[count++] = value;
  std::array<int, 26> dynamic_variables{}, static_variables{};
  std::vector<int> stack;
  auto push = [&](int value) { stack.push_back(value); };
  auto pop = [&] {
    // Popping an empty stack gives 0, so a capability that pops too much still expands.
    if (stack.empty()) return 0;
    const int value = stack.back();
    stack.pop_back();
    return value;
  };
  // Both sets start at 0. Any other name gives null; %P then pops nothing and %g pushes nothing,
  // though the name is still consumed.
  auto variable = [&](char name) -> int* {
    if (name >= 'a' && name <= 'z') return &dynamic_variables[name - 'a'];
    if (name >= 'A' && name <= 'Z') return &static_variables[name - 'A'];
    return nullptr;
  };
  // However often %i appears, the first two parameters are raised only once.
  bool incremented = false;

  std::string out;
  std::size_t at = 0;
  const std::string_view text = capability;
  while (at < text.size()) {
    if (std::size_t padding = padding_length(text.substr(at))) {
      at += padding;
      continue;
    }
    const char c = text[at++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (at >= text.size()) break;
    const char op = text[at++];
    switch (op) {
      case '%': out += '%'; break;
      // A value of 0 adds a real NUL byte, so the result must be sent by its length and not as a C
      // string.
      case 'c': out += static_cast<char>(pop()); break;
      case 'p':
        if (at < text.size() && text[at] >= '1' && text[at] <= '9')
          push(parameter[text[at++] - '1']);
        break;
      case 'P':
        if (at < text.size())
          if (int* slot = variable(text[at++])) *slot = pop();
        break;
      case 'g':
        if (at < text.size())
          if (int* slot = variable(text[at++])) push(*slot);
        break;
      case '\'':
        if (at < text.size()) push(static_cast<unsigned char>(text[at++]));
        if (at < text.size() && text[at] == '\'') ++at;
        break;
      case '{': {
        int value = 0;
        while (at < text.size() && is_digit(text[at])) value = value * 10 + (text[at++] - '0');
        if (at < text.size() && text[at] == '}') ++at;
        push(value);
        break;
      }
      case 'l': pop(); push(0); break;  // no string parameters: every one is empty
      // The right operand was pushed last and so is popped first: "%p1%p2%-" with 9 and 4 gives 5.
      // The order matters for -, /, m, > and <.
      case '+': { int b = pop(), a = pop(); push(a + b); break; }
      case '-': { int b = pop(), a = pop(); push(a - b); break; }
      case '*': { int b = pop(), a = pop(); push(a * b); break; }
      // A zero divisor gives 0, here and for the remainder, instead of a trap.
      case '/': { int b = pop(), a = pop(); push(b ? a / b : 0); break; }
      case 'm': { int b = pop(), a = pop(); push(b ? a % b : 0); break; }
      case '&': { int b = pop(), a = pop(); push(a & b); break; }
      case '|': { int b = pop(), a = pop(); push(a | b); break; }
      case '^': { int b = pop(), a = pop(); push(a ^ b); break; }
      case '=': { int b = pop(), a = pop(); push(a == b); break; }
      case '>': { int b = pop(), a = pop(); push(a > b); break; }
      case '<': { int b = pop(), a = pop(); push(a < b); break; }
      case 'A': { int b = pop(), a = pop(); push(a && b); break; }
      case 'O': { int b = pop(), a = pop(); push(a || b); break; }
      case '!': push(!pop()); break;
      case '~': push(~pop()); break;
      case 'i':
        if (!incremented) {
          incremented = true;
          ++parameter[0];
          ++parameter[1];
        }
        break;
      case '?': break;
      case 't':
        // In "%?%p1%t1%e2%;x" a parameter of 0 jumps behind the %e and gives "2x".
        if (!pop()) at = skip_part(text, at, true);
        break;
      // Reading arrives at %e only after a branch that was taken, so the rest is skipped up to %;.
      // With a parameter of 1 the same example gives "1x".
      case 'e': at = skip_part(text, at, false); break;
      case ';': break;
      default: {
        // A printf conversion: [:][flags][width][.precision] and d o x X s.
        std::size_t from = at - 1;
        // The colon lets a conversion begin with a flag such as "-", which right after the % would
        // mean subtraction.
        if (op == ':') ++from;
        std::size_t end = from;
        while (end < text.size() && std::string_view("-+# ").find(text[end]) != std::string_view::npos)
          ++end;
        while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
        // Only a complete conversion pops a value. Otherwise the % and the character after it are
        // dropped, and reading goes on behind them.
        if (end < text.size() && std::string_view("doxXs").find(text[end]) != std::string_view::npos) {
          out += formatted(text.substr(from, end + 1 - from), pop());
          at = end + 1;
        }
      }
    }
  }
  return out;
}

}  // namespace quorvel::host

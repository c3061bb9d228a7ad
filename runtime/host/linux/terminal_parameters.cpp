#include "runtime/host/linux/terminal_parameters.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quorvel::host {

namespace {

constexpr std::string_view too_long = "a capability longer than 1024 bytes";
constexpr std::string_view too_much_output = "more than 128 bytes sent at one use";
constexpr std::string_view too_deep = "more than 32 values on its stack";
constexpr std::string_view too_wide = "a conversion wider or more precise than 32";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The 32 bits of a result, as the terminal's own arithmetic keeps them.
int wrapped(std::int64_t value) { return static_cast<int>(static_cast<std::uint32_t>(value)); }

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
// own %e; a finished part goes on behind its %;. Nesting is counted, not
// recursed into, so any depth costs one pass.
std::size_t skip_part(std::string_view text, std::size_t at, bool stop_at_else) {
  std::size_t depth = 0;
  while (at < text.size()) {
    if (text[at++] != '%' || at >= text.size()) continue;
    const char op = text[at++];
    if (op == '\'') {
      at += 2;  // the constant and its closing quote
    } else if (op == '?') {
      ++depth;
    } else if (op == ';') {
      if (depth-- == 0) return at;
    } else if (op == 'e' && depth == 0 && stop_at_else) {
      return at;
    }
  }
  return text.size();
}

// A run of digits as a number, held at a ceiling so that no count of
// digits can overflow it.
int digits_at(std::string_view text, std::size_t& at, int ceiling) {
  std::int64_t value = 0;
  while (at < text.size() && is_digit(text[at])) {
    value = std::min<std::int64_t>(value * 10 + (text[at++] - '0'), ceiling);
  }
  return static_cast<int>(value);
}

class Expansion {
 public:
  Expansion(std::string_view text, std::span<const int> parameters) : text_(text) {
    std::size_t count = 0;
    for (int value : parameters)
      if (count < parameter_.size()) parameter_[count++] = value;
  }

  CapabilityBytes run() {
    if (text_.size() > longest_capability) return {{}, too_long};
    while (at_ < text_.size() && broken_.empty()) step();
    if (!broken_.empty()) return {{}, broken_};
    return {std::move(out_), {}};
  }

 private:
  void push(int value) {
    if (depth_ == stack_.size()) {
      broken_ = too_deep;
      return;
    }
    stack_[depth_++] = value;
  }
  // An empty stack gives 0, as a missing parameter does.
  int pop() { return depth_ == 0 ? 0 : stack_[--depth_]; }

  void emit(std::string_view bytes) {
    if (out_.size() + bytes.size() > longest_capability_output) {
      broken_ = too_much_output;
      return;
    }
    out_ += bytes;
  }
  void emit(char c) { emit(std::string_view(&c, 1)); }

  int* variable(char name) {
    if (name >= 'a' && name <= 'z') return &dynamic_variables_[name - 'a'];
    if (name >= 'A' && name <= 'Z') return &static_variables_[name - 'A'];
    return nullptr;
  }

  void binary(char op) {
    const std::int64_t b = pop(), a = pop();
    switch (op) {
      case '+': push(wrapped(a + b)); break;
      case '-': push(wrapped(a - b)); break;
      case '*': push(wrapped(a * b)); break;
      // In 64 bits the smallest number divided by -1 has its quotient;
      // its 32 bits are the smallest number again.
      case '/': push(b == 0 ? 0 : wrapped(a / b)); break;
      case 'm': push(b == 0 ? 0 : wrapped(a % b)); break;
      case '&': push(wrapped(a & b)); break;
      case '|': push(wrapped(a | b)); break;
      case '^': push(wrapped(a ^ b)); break;
      case '=': push(a == b); break;
      case '>': push(a > b); break;
      case '<': push(a < b); break;
      case 'A': push(a && b); break;
      case 'O': push(a || b); break;
    }
  }

  void step() {
    if (std::size_t padding = padding_length(text_.substr(at_))) {
      at_ += padding;
      return;
    }
    const char c = text_[at_++];
    if (c != '%') return emit(c);
    if (at_ >= text_.size()) return;
    const char op = text_[at_++];
    switch (op) {
      case '%': return emit('%');
      case 'c': return emit(static_cast<char>(pop()));
      case 'p':
        if (at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9')
          push(parameter_[text_[at_++] - '1']);
        return;
      case 'P':
        if (at_ < text_.size())
          if (int* slot = variable(text_[at_++])) *slot = pop();
        return;
      case 'g':
        if (at_ < text_.size())
          if (int* slot = variable(text_[at_++])) push(*slot);
        return;
      case '\'':
        if (at_ < text_.size()) push(static_cast<unsigned char>(text_[at_++]));
        if (at_ < text_.size() && text_[at_] == '\'') ++at_;
        return;
      case '{': {
        const int value = digits_at(text_, at_, INT32_MAX);
        if (at_ < text_.size() && text_[at_] == '}') ++at_;
        return push(value);
      }
      case 'l': pop(); return push(0);  // no string parameters: every one is empty
      case '+': case '-': case '*': case '/': case 'm': case '&': case '|': case '^':
      case '=': case '>': case '<': case 'A': case 'O':
        return binary(op);
      case '!': return push(!pop());
      case '~': return push(~pop());
      case 'i':
        if (!incremented_) {
          incremented_ = true;
          parameter_[0] = wrapped(std::int64_t{parameter_[0]} + 1);
          parameter_[1] = wrapped(std::int64_t{parameter_[1]} + 1);
        }
        return;
      case '?': return;
      case 't':
        if (!pop()) at_ = skip_part(text_, at_, true);
        return;
      case 'e': at_ = skip_part(text_, at_, false); return;
      case ';': return;
      default: return conversion(op == ':' ? at_ : at_ - 1);
    }
  }

  // A printf conversion from `from`: [flags][width][.precision] and one of
  // d o x X s. Its width and precision are weighed before anything is
  // formatted. Text that is no conversion sends nothing and is gone on
  // with as plain text.
  void conversion(std::size_t from) {
    bool left = false, sign = false, alternate = false, space = false, zeros = false;
    std::size_t end = from;
    for (; end < text_.size(); ++end) {
      const char flag = text_[end];
      if (flag == '-') left = true;
      else if (flag == '+') sign = true;
      else if (flag == '#') alternate = true;
      else if (flag == ' ') space = true;
      else break;
    }
    while (end < text_.size() && text_[end] == '0') {
      zeros = true;
      ++end;
    }
    const int width = digits_at(text_, end, widest_conversion + 1);
    int precision = -1;
    if (end < text_.size() && text_[end] == '.') precision = digits_at(text_, ++end, widest_conversion + 1);
    if (end >= text_.size() || std::string_view("doxXs").find(text_[end]) == std::string_view::npos)
      return;
    at_ = end + 1;
    if (width > widest_conversion || precision > widest_conversion) {
      broken_ = too_wide;
      return;
    }
    std::string format = "%";
    if (left) format += '-';
    if (sign) format += '+';
    if (alternate) format += '#';
    if (space) format += ' ';
    if (zeros) format += '0';
    if (width > 0) format += std::to_string(width);
    if (precision >= 0) {
      format += '.';
      format += std::to_string(precision);
    }
    format += text_[end] == 's' ? 'd' : text_[end];  // parameters are numbers
    // At most 32 places, or a 32-bit number's 13 characters with its marks.
    char formatted[64];
    const int length = std::snprintf(formatted, sizeof formatted, format.c_str(), pop());
    if (length > 0) emit(std::string_view(formatted, static_cast<std::size_t>(length)));
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::array<int, 9> parameter_{};
  std::array<int, 26> dynamic_variables_{}, static_variables_{};
  std::array<int, deepest_parameter_stack> stack_{};
  std::size_t depth_ = 0;
  bool incremented_ = false;
  std::string out_;
  std::string_view broken_;
};

}  // namespace

CapabilityBytes with_parameters(std::string_view capability, std::span<const int> parameters) {
  return Expansion(capability, parameters).run();
}

}  // namespace quorvel::host

#pragma once
// Where a command's text goes: standard output, written in large blocks,
// each write checked; or a text kept whole (a bulletin that replaces its
// file at once, the tests). A failure to write is raised as the run-time
// error that says it (61 Disk full, 57 Device I/O error, ...).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::quorvtab {

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write(std::string_view text) = 0;
  // False once nobody reads any more (a pipe whose reader went away, as
  // with "| head"): what is still to come need not be made.
  virtual bool wanted() const { return true; }
  // Everything written is out (and standard output closed, its last
  // failure seen); raises as write does.
  virtual void finish() {}
};

class StringOutput final : public TextOutput {
 public:
  void write(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Text gathered into blocks and handed to the writer, which writes the
// whole block or raises, and answers false when its reader has gone; the
// closer runs at finish, after the last block.
class BlockOutput final : public TextOutput {
 public:
  using Writer = std::function<bool(std::string_view block)>;
  using Closer = std::function<void()>;
  BlockOutput(Writer writer, Closer closer);

  void write(std::string_view text) override;
  bool wanted() const override { return wanted_; }
  void finish() override;

 private:
  void write_block();

  static constexpr std::size_t block_size = 64 * 1024;
  Writer writer_;
  Closer closer_;
  std::string block_;
  bool wanted_ = true;
};

}  // namespace quorvel::quorvtab

// The bulletin's web page opened in a real browser, Debian's headless
// Chromium (make check-bulletin installs it; without it the test is
// skipped): the page is loaded from its file, the rendered document is
// read back and its lists checked row by row; laid out at every phone's
// width, light and dark, it never scrolls sideways; screenshots are kept
// in the build's artifacts/.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "tests/quorvtab/fixture_table.h"
#include "tests/quorvtab/tool_support.h"

namespace quorvel::quorvtab {
namespace {

using testing::ScratchDirectory;

// A fixed path, tested before the browser is used, and also the first word of the command line.
const std::string chromium = "/usr/bin/chromium";

// Chromium with the arguments, standard output to the file; its exit
// status, or -1 when it had to be killed after a generous bound.
int run_chromium(const ScratchDirectory& dir, std::vector<std::string> arguments,
                 const std::filesystem::path& output) {
  // The counter lives as long as the process, so each run gets a profile of its own, profile-1,
  // then profile-2, and meets no state left by an earlier one.
  static int profiles = 0;
  const std::filesystem::path profile = dir / ("profile-" + std::to_string(++profiles));
  std::filesystem::create_directories(profile);
  std::vector<std::string> words = {chromium, "--headless", "--disable-gpu", "--disable-quic",
                                    "--no-first-run", "--disable-background-networking",
                                    "--disable-component-update", "--disable-sync",
                                    "--hide-scrollbars", "--user-data-dir=" + profile.string()};
  // Chromium's sandbox cannot start as root.
  if (::geteuid() == 0) words.push_back("--no-sandbox");
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // execve wants writable char pointers. They point into the strings of words, so words must not
  // change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child gets only this environment, with its home in the scratch directory, so settings of
  // the user who runs the test play no part.
  const std::string home = "HOME=" + dir.path().string();
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", home, "LANG=C.UTF-8"};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  // The child makes itself leader of a new process group. The kills of -child below rely on that
  // to reach the browser's helper processes too.
  if (child == 0) {
    ::setpgid(0, 0);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((output.string() + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Status 120 means the files could not be opened, 122 that execve itself failed. _exit leaves
    // without running the parent's exit handlers or flushing its copied buffers.
    if (in < 0 || out < 0 || err < 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(122);
  }
  // The steady clock is not moved by changes to the system time, so the bound stays 120 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs, which leaves room to check the
  // deadline between the short sleeps.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-child, SIGKILL);  // helpers it may have left
  // Exit statuses end at 255, so adding 1000 keeps a death by signal apart: SIGKILL, signal 9,
  // gives 1009.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// A file that cannot be opened reads as an empty string, with no error raised.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The text of each cell of each row of the body of the table in the
// section with the id, tags taken out.
std::vector<std::vector<std::string>> table_rows(const std::string& dom, const std::string& id) {
  // A missing section or table body gives no rows, which the caller's comparison then shows as a
  // failure.
  std::vector<std::vector<std::string>> rows;
  const std::size_t section = dom.find("<section id=\"" + id + "\"");
  if (section == std::string::npos) return rows;
  // The search starts at the section, so tables earlier in the page are passed over.
  const std::size_t body = dom.find("<tbody>", section);
  const std::size_t end = dom.find("</tbody>", body);
  if (body == std::string::npos || end == std::string::npos) return rows;
  const std::string rows_text = dom.substr(body, end - body);
  // The lazy groups stop at the nearest closing tag, so two rows are not taken as one. A dot does
  // not match a line break, so a row is found only when it stands on one line of the markup.
  static const std::regex row("<tr>(.*?)</tr>"), cell("<td[^>]*>(.*?)</td>");
  // A default-constructed regex iterator marks the end, for this loop and the inner one.
  for (std::sregex_iterator r(rows_text.begin(), rows_text.end(), row), none; r != none; ++r) {
    // The inner iterator keeps referring to this string, so it needs a name that outlives the loop
    // below.
    const std::string cells_text = (*r)[1];
    std::vector<std::string> cells;
    for (std::sregex_iterator c(cells_text.begin(), cells_text.end(), cell); c != none; ++c)
      cells.push_back((*c)[1]);
    rows.push_back(cells);
  }
  return rows;
}

TEST(BulletinInABrowser, TheRenderedPageHoldsTheListsInOrderAtAPhonesAndADesktopsWidth) {
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
  if (testing::under_emulator()) GTEST_SKIP() << "the browser is the build machine's";
  ScratchDirectory dir;
  dir.write("quorv.dat", testing::fixture_table);
  const testing::ToolRun made = testing::run_quorvtab(
      dir.path(), {"bulletin", "--format=html", "--title=The Late Night BBS", "--output=ratios.html"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string page = dir.read("ratios.html");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos) << "the page needs no other file";
  EXPECT_EQ(page.find("<link"), std::string::npos);

  const std::string url = "file://" + (dir / "ratios.html").string();
  const std::filesystem::path dom_file = dir / "dom.html";
  ASSERT_EQ(run_chromium(dir, {"--dump-dom", url}, dom_file), 0)
      << read_file(dom_file.string() + ".stderr");
  const std::string dom = read_file(dom_file);
  ASSERT_NE(dom.find("<h1>The Late Night BBS</h1>"), std::string::npos) << dom;

  const std::vector<std::vector<std::string>> posters = table_rows(dom, "top-posters");
  const std::vector<std::vector<std::string>> expected_posters = {
      {"1", "Wrong Sums", "50", "6.25", "40", "250"},
      {"2", "Test Caller", "16", "6.25", "40", "250"},
      {"3", "TEST CALLER", "12", "8", "10", "80"},
      {"4", "Night Owl", "8", "12.5", "2", "25"},
      {"5", "Ren\xC3\xA9 Lef\xC3\xA8vre", "3", "33.333", "3", "100"},
      {"6", "Hal", "1", "75", "2", "150"},
      {"7", "Lord Of The Late Night", "0", "333.33", "3", "1000"},
  };
  EXPECT_EQ(posters, expected_posters);
  const std::vector<std::vector<std::string>> most_calls = table_rows(dom, "most-calls");
  const std::vector<std::vector<std::string>> expected_most_calls = {
      {"1", "Millionaire Lurker", "1.5E+07", "0"}, {"2", "Lord Of The Late Night", "1000", "3"},
      {"3", "Test Caller", "250", "40"},           {"4", "Wrong Sums", "250", "40"},
      {"5", "Hal", "150", "2"},                    {"6", "Ren\xC3\xA9 Lef\xC3\xA8vre", "100", "3"},
      {"7", "TEST CALLER", "80", "10"},
  };
  EXPECT_EQ(most_calls, expected_most_calls);
  EXPECT_NE(dom.find("Callers who only read (no messages yet): <strong>2</strong> of 11"),
            std::string::npos);

  // The chart: a bar for each top poster, the longest first.
  static const std::regex bar("<rect class=\"bar\"[^>]* width=\"([0-9]+)\"");
  std::vector<int> widths;
  for (std::sregex_iterator b(dom.begin(), dom.end(), bar), none; b != none; ++b)
    widths.push_back(std::stoi((*b)[1]));
  ASSERT_EQ(widths.size(), expected_posters.size());
  EXPECT_TRUE(std::is_sorted(widths.rbegin(), widths.rend()));
  EXPECT_EQ(widths.front(), 280);

  const std::filesystem::path artifacts = QUORVEL_ARTIFACTS;
  std::filesystem::create_directories(artifacts);
  for (const auto& [name, size] : {std::pair{"bulletin-desktop.png", "1280,1100"}}) {
    const std::filesystem::path shot = artifacts / name;
    std::filesystem::remove(shot);
    EXPECT_EQ(run_chromium(dir, {"--window-size=" + std::string(size),
                                 "--screenshot=" + shot.string(), url},
                           dir / "screenshot.out"),
              0)
        << read_file(dir / "screenshot.out.stderr");
    EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 10000u) << name;
  }
}

// The page as a phone shows it: headless Chromium's window is at least
// 500 px wide, so the page is laid out in a frame of the phone's width
// inside a page of the test's own, whose script reads the frame's layout
// back into the document (the bulletin itself has no script).
std::string phone_frame(const std::string& page, int width) {
  std::string quoted;
  for (char c : page) {
    if (c == '&') quoted += "&amp;";
    else if (c == '"') quoted += "&quot;";
    else quoted += c;
  }
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
         "<body style=\"margin:0;background:#808080\">"
         "<iframe id=\"phone\" style=\"border:0;display:block;width:" + std::to_string(width) +
         "px;height:2600px\" srcdoc=\"" + quoted + "\"></iframe>"
         "<script>window.addEventListener('load', () => {"
         "  const frame = document.getElementById('phone');"
         "  const doc = frame.contentDocument, view = frame.contentWindow;"
         "  const width = view.innerWidth;"
         "  const beyond = [...doc.body.querySelectorAll('*')]"
         "    .filter(e => e.getBoundingClientRect().right > width + 0.5)"
         "    .map(e => e.tagName + '.' + e.className);"
         "  const style = view.getComputedStyle(doc.body);"
         "  const result = document.createElement('pre');"
         "  result.id = 'measure';"
         "  result.textContent = [width, doc.documentElement.scrollWidth,"
         "    view.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light',"
         "    style.backgroundColor, style.color, beyond.join(' ') || 'none'].join('|');"
         "  document.body.appendChild(result);"
         "});</script></body></html>";
}

// No phone from 320 to 430 px wide scrolls the page sideways, in the light
// scheme or the dark one, with the longest name a caller can have: a
// handle of 22 letters without a blank, in both lists; nor with figures
// of 10 and 16 digits that a record edited by hand may hold.
TEST(BulletinInABrowser, ThePageFitsEveryPhoneInBothSchemesWithTheLongestNames) {
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
  if (testing::under_emulator()) GTEST_SKIP() << "the browser is the build machine's";
  ScratchDirectory dir;
  dir.write("quorv.dat",
            std::string("SYSOPOFTHELATENIGHTBBS 99     1.0101 9800   9900  \r\n"
                        "WWWWWWWWWWWWWWWWWWWWWW 98     1.0204 9700   9800  \r\n"
                        "Tom & \"Jerry\" <3       97     1.0309 97     100   \r\n"
                        "MMMMMMMMMMMMMMMMMMMMMM 9999999999 1 9999999999 9999999999999999\r\n") +
                testing::fixture_table);
  const testing::ToolRun made = testing::run_quorvtab(
      dir.path(), {"bulletin", "--format=html", "--top=10", "--title=The Late Night BBS",
                   "--output=ratios.html"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string page = dir.read("ratios.html");
  ASSERT_NE(page.find("SYSOPOFTHELATENIGHTBBS"), std::string::npos);

  const std::filesystem::path artifacts = QUORVEL_ARTIFACTS;
  std::filesystem::create_directories(artifacts);
  std::string light_colours, dark_colours;
  for (const int width : {320, 360, 375, 390, 412, 430}) {
    for (const bool dark : {false, true}) {
      const std::string scheme = dark ? "dark" : "light";
      const std::string what = std::to_string(width) + " px, " + scheme;
      const std::string frame = "phone-" + std::to_string(width) + "-" + scheme + ".html";
      dir.write(frame, phone_frame(page, width));
      std::vector<std::string> flags = {"--window-size=500,2600"};
      if (dark) flags.push_back("--force-dark-mode");
      const std::string url = "file://" + (dir / frame).string();
      std::vector<std::string> dump = flags;
      dump.insert(dump.end(), {"--dump-dom", url});
      const std::filesystem::path dom_file = dir / "dom.html";
      ASSERT_EQ(run_chromium(dir, dump, dom_file), 0) << what;
      const std::string dom = read_file(dom_file);
      static const std::regex measured("<pre id=\"measure\">([^<]*)</pre>");
      std::smatch found;
      ASSERT_TRUE(std::regex_search(dom, found, measured)) << what << dom.substr(0, 2000);
      std::vector<std::string> parts;
      std::string rest = found[1];
      for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
        parts.push_back(rest.substr(0, bar));
      parts.push_back(rest);
      ASSERT_EQ(parts.size(), 6u) << what << found[1];
      EXPECT_EQ(parts[0], std::to_string(width)) << what;
      EXPECT_EQ(parts[1], std::to_string(width)) << what << ": the page is wider than the phone";
      EXPECT_EQ(parts[5], "none") << what << ": beyond the phone's right edge";
      EXPECT_EQ(parts[2], scheme) << what;
      (dark ? dark_colours : light_colours) = parts[3] + " " + parts[4];
      if (width == 320 || width == 430 || (width == 390 && dark)) {
        const std::filesystem::path shot =
            artifacts / ("bulletin-" + std::to_string(width) + "-" + scheme + ".png");
        std::filesystem::remove(shot);
        std::vector<std::string> screenshot = flags;
        screenshot.insert(screenshot.end(), {"--screenshot=" + shot.string(), url});
        EXPECT_EQ(run_chromium(dir, screenshot, dir / "screenshot.out"), 0) << what;
        EXPECT_GT(std::filesystem::exists(shot) ? std::filesystem::file_size(shot) : 0, 10000u)
            << what;
      }
    }
  }
  // Each scheme has its own paper and ink.
  EXPECT_EQ(light_colours, "rgb(246, 244, 238) rgb(31, 38, 48)");
  EXPECT_EQ(dark_colours, "rgb(21, 24, 29) rgb(232, 228, 218)");
}

}  // namespace
}  // namespace quorvel::quorvtab

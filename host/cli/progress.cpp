/*
 * Draws a one-line progress bar on standard error, and only when standard error is a terminal. The
 * constructor starts the clock. Update stays silent for the first half second so short jobs show
 * nothing, then redraws at most every 100 ms. Finish blanks the drawn line, and the destructor
 * calls it. SetProgressLineShown tells the interrupt code whether a bar is on screen.
 */
#include "host/cli/progress.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>

#include "host/files/interrupt.h"

#if defined(_WIN32)
#include <io.h>
#define VYN_ISATTY _isatty
#define VYN_FILENO _fileno
#else
#include <unistd.h>
#define VYN_ISATTY isatty
#define VYN_FILENO fileno
#endif

namespace {

constexpr auto kQuietPeriod = std::chrono::milliseconds(500);
constexpr auto kRedrawPeriod = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::uint64_t total_bytes, std::uint64_t total_items, std::string noun)
    : enabled_(VYN_ISATTY(VYN_FILENO(stderr)) != 0),
      total_bytes_(total_bytes),
      total_items_(total_items),
      noun_(std::move(noun)),
      started_(Clock::now()),
      last_drawn_(started_) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(std::uint64_t done_bytes, std::uint64_t done_items) {
  if (!enabled_) return;
  const auto now = Clock::now();
  // The limit between redraws applies only once something has been drawn, so the first draw comes
  // as soon as the quiet period ends.
  if (now - started_ < kQuietPeriod || (drawn_ && now - last_drawn_ < kRedrawPeriod)) return;
  last_drawn_ = now;
  drawn_ = true;
  // Bytes measure the work best; a job of empty items goes by their count.
  const double share =
      total_bytes_ != 0   ? static_cast<double>(done_bytes) / static_cast<double>(total_bytes_)
      : total_items_ != 0 ? static_cast<double>(done_items) / static_cast<double>(total_items_)
                          : 1.0;
  // For example, a share of 0.5 fills 15 of the 30 cells with '#'.
  const int filled = static_cast<int>(share * kBarWidth);
  std::string bar(static_cast<std::size_t>(kBarWidth), '.');
  bar.replace(0, static_cast<std::size_t>(filled), static_cast<std::size_t>(filled), '#');
  // Through std::cerr, which writes to a Windows console in UTF-16, as the
  // noun may hold a file's name.
  std::string line = "\r[" + bar + "] ";
  const std::string percent = std::to_string(static_cast<int>(share * 100));
  // Pads the percentage to three columns, so "7" becomes "  7" and the text after it stays in
  // place.
  line += std::string(percent.size() < 3 ? 3 - percent.size() : 0, ' ') + percent + "%  ";
  if (total_items_ != 0)
    line += std::to_string(done_items) + "/" + std::to_string(total_items_) + " ";
  line += noun_;
  std::cerr << line << std::flush;
  SetProgressLineShown(true);
  // The leading '\r' takes no column, so Finish overwrites this many spaces.
  shown_ = static_cast<int>(line.size()) - 1;
}

void ProgressBar::Finish() {
  // Clearing drawn_ keeps a later Finish, such as the destructor's, from blanking the line again.
  if (!drawn_) return;
  drawn_ = false;
  std::cerr << '\r' << std::string(static_cast<std::size_t>(shown_), ' ') << '\r' << std::flush;
  SetProgressLineShown(false);
}

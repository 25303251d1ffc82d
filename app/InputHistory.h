// The lines typed into the input line in this run, walked with Up and Down as in a shell.
#pragma once

#include <QString>
#include <cstddef>
#include <deque>
#include <optional>

// Main thread only, like the input line it serves.
class TInputHistory {
 public:
  // The oldest lines go first beyond this many.
  static constexpr std::size_t kLimit = 1000;

  // A line was entered: remembered unless empty or the same as the newest, and the walk starts
  // again after the newest line.
  void Add(const QString& ALine);
  // Up: the line before the one shown, or nothing at the oldest. ACurrent is the text in the box;
  // when the walk leaves the unfinished line it is kept, for Down to bring back.
  std::optional<QString> Older(const QString& ACurrent);
  // Down: the line after the one shown; past the newest, the unfinished line (empty when
  // nothing was being typed); nothing when the walk is already there.
  std::optional<QString> Newer();

  std::size_t Count() const { return FLines.size(); }

 private:
  std::deque<QString> FLines;
  std::size_t FShown = 0;  // index of the line shown; FLines.size() for the unfinished one
  QString FUnfinished;
};

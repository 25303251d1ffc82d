// The input line's history: a bounded list of entered lines and the position of the walk.
#include "InputHistory.h"

void TInputHistory::Add(const QString& ALine) {
  if (!ALine.isEmpty() && (FLines.empty() || FLines.back() != ALine)) {
    FLines.push_back(ALine);
    if (FLines.size() > kLimit) FLines.pop_front();
  }
  FShown = FLines.size();
  FUnfinished.clear();
}

std::optional<QString> TInputHistory::Older(const QString& ACurrent) {
  if (FShown == 0) return std::nullopt;
  if (FShown == FLines.size()) FUnfinished = ACurrent;
  --FShown;
  return FLines[FShown];
}

std::optional<QString> TInputHistory::Newer() {
  if (FShown >= FLines.size()) return std::nullopt;
  ++FShown;
  return FShown == FLines.size() ? FUnfinished : FLines[FShown];
}

// Placeholder definitions so the tree links; replaced by the real implementation.
#include "Convert.h"
#include "Exceptions.h"
std::optional<std::int32_t> TryStrToInt(const std::string& AText) { try { std::size_t n = 0; int v = std::stoi(AText, &n); if (n != AText.size()) return std::nullopt; return v; } catch (...) { return std::nullopt; } }
int StrToInt(const std::string& AText) { auto v = TryStrToInt(AText); if (!v) throw EConvertError("'" + AText + "' is not a valid integer value"); return *v; }
int StrToIntDef(const std::string& AText, int ADefault) { return TryStrToInt(AText).value_or(ADefault); }

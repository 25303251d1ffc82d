// Placeholder definitions so the tree links; replaced by the real implementation.
#include "Locale.h"
#include <cctype>
void InitLocale() {}
std::string AnsiFoldKey(const std::string& AText) { std::string k; AnsiFoldKey(AText, k); return k; }
void AnsiFoldKey(const std::string& AText, std::string& AKey) { AKey = AText; for (auto& c : AKey) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
int AnsiCompareText(const std::string& A, const std::string& B) { return AnsiFoldKey(A).compare(AnsiFoldKey(B)); }
bool AnsiSameText(const std::string& A, const std::string& B) { return AnsiFoldKey(A) == AnsiFoldKey(B); }
std::string FormatShortDate(const std::tm&) { return ""; }
std::string FormatLongTime(const std::tm&) { return ""; }

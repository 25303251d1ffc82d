// Locale-aware text helpers: case-insensitive comparison and the user's date and time formats.
#pragma once

#include <ctime>
#include <string>

// Takes the user's locale from the environment (setlocale(LC_ALL, "")) and rebuilds the tables
// behind the functions below. Call it once at program start, before other threads exist; call it
// again after changing the locale.
void InitLocale();

// The fold key of a text under the current locale's character set: two texts are equal ignoring
// letter case exactly when their fold keys are equal. Letters outside ASCII (Cyrillic, Greek,
// accented Latin...) fold too; bytes that do not decode in the locale's charset stand for
// themselves. Suitable as a hash key.
std::string AnsiFoldKey(const std::string& AText);
void AnsiFoldKey(const std::string& AText, std::string& AKey);  // reuses AKey's storage
// Whether AKey is the fold key of AText: AnsiFoldKey(AText) == AKey, without writing the key out
// (an index compares a stored text with the key it looks for this way).
bool AnsiFoldKeyIs(const std::string& AText, const std::string& AKey);

// Compares ignoring letter case: below 0, 0 or above 0.
int AnsiCompareText(const std::string& A, const std::string& B);
bool AnsiSameText(const std::string& A, const std::string& B);

// The locale's short-date format (nl_langinfo(D_FMT)) and long-time format (T_FMT) applied to
// ATime.
std::string FormatShortDate(const std::tm& ATime);
std::string FormatLongTime(const std::tm& ATime);

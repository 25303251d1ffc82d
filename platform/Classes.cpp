// Placeholder definitions so the tree links; replaced by the real implementation.
#include "Classes.h"
#include "Exceptions.h"
void TPersistent::Assign(const TPersistent&) {}
int TStringList::Add(const std::string& AText, std::intptr_t AObject) { FItems.push_back({AText, AObject}); return Count() - 1; }
void TStringList::Insert(int AIndex, const std::string& AText, std::intptr_t AObject) { FItems.insert(FItems.begin() + AIndex, Item{AText, AObject}); }
void TStringList::Delete(int AIndex) { FItems.erase(FItems.begin() + AIndex); }
int TStringList::IndexOf(const std::string& AText) const { for (int i = 0; i < Count(); ++i) if (FItems[i].Text == AText) return i; return -1; }
std::size_t TStringList::Checked(int AIndex) const { if (AIndex < 0 || AIndex >= Count()) throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")"); return static_cast<std::size_t>(AIndex); }

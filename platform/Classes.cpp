// The object bases and the string list.
#include "Classes.h"

#include "Exceptions.h"

void TPersistent::Assign(const TPersistent&) {
  // The base understands nothing of another object: classes with state override this.
}

int TStringList::Add(const std::string& AText, std::intptr_t AObject) {
  FItems.push_back(Item{AText, AObject});
  return Count() - 1;
}

// AIndex may be Count(), which appends.
void TStringList::Insert(int AIndex, const std::string& AText, std::intptr_t AObject) {
  if (AIndex < 0 || AIndex > Count()) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
  FItems.insert(FItems.begin() + AIndex, Item{AText, AObject});
}

void TStringList::Delete(int AIndex) {
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Checked(AIndex)));
}

int TStringList::IndexOf(const std::string& AText) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].Text == AText) return static_cast<int>(i);
  }
  return -1;
}

std::size_t TStringList::Checked(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
  }
  return static_cast<std::size_t>(AIndex);
}

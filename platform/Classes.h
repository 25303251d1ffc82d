// The object bases, the one-byte set type and the string list that the engine builds on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Root of every class that is handed around as an event's Sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

// Base of objects whose state can be copied from another object of a compatible class.
class TPersistent : public TObject {
 public:
  // Copies what it understands of Source; a source of another class is ignored.
  virtual void Assign(const TPersistent& Source);
};

// A set of up to eight enumeration values held in one byte, bit n standing for the value with
// ordinal n.
template <typename E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> AValues) {
    for (E v : AValues) Include(v);
  }
  static constexpr TSet FromBits(std::uint8_t ABits) {
    TSet s;
    s.FBits = ABits;
    return s;
  }

  constexpr bool Contains(E AValue) const { return (FBits & Bit(AValue)) != 0; }
  constexpr void Include(E AValue) { FBits = static_cast<std::uint8_t>(FBits | Bit(AValue)); }
  constexpr void Exclude(E AValue) { FBits = static_cast<std::uint8_t>(FBits & ~Bit(AValue)); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr std::uint8_t Bits() const { return FBits; }

  friend constexpr bool operator==(TSet A, TSet B) { return A.FBits == B.FBits; }

 private:
  static constexpr std::uint8_t Bit(E AValue) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(AValue));
  }
  std::uint8_t FBits = 0;
};

// An ordered list of texts, each carrying one integer (its "object"). Indices run from 0 to
// Count() - 1 in order of insertion; deleting an entry moves the ones after it up one place.
class TStringList : public TObject {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int AIndex) const { return FItems[Checked(AIndex)].Text; }
  std::intptr_t Objects(int AIndex) const { return FItems[Checked(AIndex)].Object; }

  // Appends and returns the new entry's index.
  int Add(const std::string& AText, std::intptr_t AObject = 0);
  void Insert(int AIndex, const std::string& AText, std::intptr_t AObject = 0);
  void Delete(int AIndex);
  void Clear() { FItems.clear(); }
  void Put(int AIndex, const std::string& AText) { FItems[Checked(AIndex)].Text = AText; }
  void PutObject(int AIndex, std::intptr_t AObject) { FItems[Checked(AIndex)].Object = AObject; }
  // The entry's text itself, for overwriting it in place without a temporary (keeps its capacity).
  std::string& MutableString(int AIndex) { return FItems[Checked(AIndex)].Text; }
  // Index of the first entry whose text equals AText byte for byte, or -1.
  int IndexOf(const std::string& AText) const;
  void Reserve(int ACount) { FItems.reserve(static_cast<std::size_t>(ACount)); }

 private:
  struct Item {
    std::string Text;
    std::intptr_t Object = 0;
  };
  // Throws EListError for an index outside 0 .. Count() - 1.
  std::size_t Checked(int AIndex) const;
  std::vector<Item> FItems;
};

#pragma once
// TCVNStringsList: a growable list of strings in insertion order with
// name=value access, comma text and stream persistence. Subclasses may change
// how it grows, compares, quotes and splits, and hear of every change.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvntype.h"

namespace cvn {

class TCVNMemoryStream;

class TCVNStringsList : public TCVNBaseObject {
 public:
  TCVNStringsList() = default;
  ~TCVNStringsList() override = default;
  TCVNStringsList(const TCVNStringsList&) = delete;
  TCVNStringsList& operator=(const TCVNStringsList&) = delete;

  int32_t Count() const noexcept { return static_cast<int32_t>(FStrings.size()); }
  int32_t Capacity() const noexcept { return FCapacity; }
  // Direct access without a bounds test: callers keep Index below Count.
  const std::u16string& Strings(int32_t index) const noexcept { return FStrings[static_cast<size_t>(index)]; }

  void Add(std::u16string_view value);
  void Delete(int32_t index);
  // Deletes the first entry that is SameString to Value; false when none is.
  bool Remove(std::u16string_view value);
  void Clear();
  // The first index whose string is SameString to Value; -1 when none is.
  int32_t IndexOf(std::u16string_view value) const;

  // name=value access: the name is the text before the first "=".
  std::u16string GetName(int32_t index) const { return ExtractName(Strings(index)); }
  std::u16string GetValueFromIndex(int32_t index) const { return ExtractValue(Strings(index)); }
  // The value of the first entry named Name; empty text when none is.
  std::u16string GetValue(std::u16string_view name) const;
  // Changes the value of the first entry named Name; without such an entry the
  // list does not change.
  void SetValue(std::u16string_view name, std::u16string_view value);

  // Every string in double quotes (inner double quotes doubled), joined by ",".
  std::u16string CommaText() const;
  // Clears the list and adds the items of Value: plain items end at ",", quoted
  // ones at their closing double quote; a doubled double quote stands for one.
  void SetCommaText(std::u16string_view value);
  // The strings joined by CR LF.
  std::u16string Text() const;

  void Assign(const TCVNStringsList& source);
  void Assign(const std::vector<std::u16string>& source);
  void AssignTo(std::vector<std::u16string>& dest) const;

  // The count, then every string in the stream's default string form.
  void Save(TCVNMemoryStream& stream) const;
  // Replaces the entries by those read from Stream; a count that the stream
  // cannot hold raises ECVNCorruptData.
  void Load(TCVNMemoryStream& stream);

  // Value with its double quotes doubled, wrapped in double quotes when it held
  // one or a member of CommaTextSpecialChars.
  virtual std::u16string QuoteString(std::u16string_view value) const;

 protected:
  // Capacity step in entries.
  virtual int32_t GetGrowBy() const { return 16; }
  // Equal ignoring case by the engine's table and ignoring trailing blanks.
  virtual bool SameString(std::u16string_view s1, std::u16string_view s2) const;
  // The text before / after the first "="; empty when S has none.
  virtual std::u16string ExtractName(std::u16string_view s) const;
  virtual std::u16string ExtractValue(std::u16string_view s) const;
  // Called after every change of the list.
  virtual void Changed() {}

 private:
  void Grow(int32_t count);

  TCVNStringsArray FStrings;
  int32_t FCapacity = 0;
};

}  // namespace cvn

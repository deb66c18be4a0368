#pragma once
// The values of one row laid over a row buffer. A row buffer is a memory
// stream in one fixed layout per table (cvnrowvalues.h); TCVNRowValue is one
// column of it:
//
// - TCVNStaticRowValue reads and writes a stored column's slot in place
//   (layout in cvnrowslot.h). A BLOB or CLOB slot holds only the reference to
//   its chain in the BLOB file; the content is read into a memory stream on
//   first use, through the owning row's hooks, and written back as a chain by
//   SaveBlobStream.
// - TCVNComputedRowValue evaluates the column's computed expression on demand
//   (through the owning row's EvaluateColumn hook) and keeps the result until
//   a value of the row changes.
// - TCVNAbsentRowValue stands for a computed column in a row made without
//   computed values: such a row has no slot for the column and nothing to
//   evaluate it with, so the value is NULL.
//
// A row value belongs to its TCVNRowValues and is used by one thread at a
// time, like the cursor or table operation that owns the row.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/foundation/value/cvnvaluestore.h"
#include "engine/sql/core/cvnexprtoken.h"
#include "engine/storage/rows/cvnrowslot.h"

namespace cvn {

class TCVNColumn;
class TCVNRowValues;

class TCVNRowValue : public TCVNValue {
 public:
  // Type attributes from the column; the character set from the owner.
  // Requires: column outlives the value.
  TCVNRowValue(TCVNRowValues& owner, TCVNColumn& column);

  TCVNRowValues& RowValues() const noexcept { return FRowValues; }
  TCVNColumn& Column() const noexcept { return FColumn; }
  int32_t OriginalCollation() const noexcept { return FOriginalCollation; }
  bool Modified() const noexcept { return FModified; }
  // Modified before the last change of the flag.
  bool LastModified() const noexcept { return FLastModified; }
  // A TCVNStaticRowValue (rows loop over their values without virtual calls
  // for these).
  bool Stored() const noexcept { return FStored; }
  // The collation back to the column's at creation.
  void ResetCollation();

  // 1011 "The assignment target is read-only" naming the column.
  [[noreturn]] virtual void RaiseReadOnlyError() const;
  // RaiseReadOnlyError for a read-only column.
  virtual void CheckReadOnly() const;
  // The loaded content of a Char, Byte, BLOB or CLOB value; null otherwise.
  virtual TCVNMemoryStream* GetBlobStream();
  // Sets the flag; true also marks the generated and computed columns that
  // use this one, and the row.
  virtual void SetModified(bool value);
  // The two numbers of a BLOB or CLOB slot; 0 (and writes ignored) here.
  virtual int32_t GetBlobBlockNumber() const { return 0; }
  virtual void SetBlobBlockNumber(int32_t /*value*/) {}
  virtual int32_t GetBlobSize() const { return 0; }
  virtual void SetBlobSize(int32_t /*value*/) {}
  // Not modified, and unloaded BLOB content.
  virtual void Reset();
  virtual void LoadBlobStream() {}
  virtual void SaveBlobStream(int32_t /*rowVersion*/) {}
  virtual void UnloadBlobStream() {}

 protected:
  // Errors name the column: "column <name>".
  void GetErrorSubject(std::u16string_view text, bool includeValue, std::u16string& typeWord,
                       std::u16string& name) const override;
  void SetModifiedFlag(bool value) noexcept {
    FModified = value;
    if (value) TouchRow();
  }
  // Tells the row a value left its reset state (cvnrowvalues.h).
  void TouchRow() noexcept;
  // SetModified(true) of a value whose class keeps the base's SetModified:
  // without the virtual call and the re-entry guard when no generated or
  // computed column uses this one (every setter of a stored value marks it,
  // some twice: the presence flag, then the value).
  void MarkChanged();
  // SetModified(false) of such a value.
  void ClearChanged() noexcept {
    if (FSettingModified) return;
    FLastModified = FModified;
    FModified = false;
  }
  void SetStored() noexcept { FStored = true; }

 private:
  TCVNRowValues& FRowValues;
  TCVNColumn& FColumn;
  int32_t FOriginalCollation;
  bool FModified = false;
  bool FLastModified = false;
  bool FSettingModified = false;
  bool FStored = false;
};

class TCVNStaticRowValue;

// The content stream of a stored Char, Byte, BLOB or CLOB value. Writing to it
// outside loading marks the value modified and present (and for Char and
// Byte stores the bytes back into the slot).
class TCVNStaticRowValueBlobMemoryStream : public TCVNMemoryStream {
 public:
  TCVNStaticRowValueBlobMemoryStream(TCVNStaticRowValue& rowValue, int32_t characterSet);

  bool Loading() const noexcept { return FLoading; }
  void SetLoading(bool value) noexcept { FLoading = value; }

  void SetSize(int64_t value) override;
  int32_t Write(const std::vector<uint8_t>& buffer, int32_t offset, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  TCVNStaticRowValue& FRowValue;
  bool FLoading = false;
};

class TCVNStaticRowValue final : public TCVNRowValue {
 public:
  TCVNStaticRowValue(TCVNRowValues& owner, TCVNColumn& column);
  ~TCVNStaticRowValue() override;

  bool BlobStreamLoaded() const noexcept { return FBlobStreamLoaded; }

  // ---- Storage in the slot at the column's row offset ----------------------
  bool GetNull() const override;
  void SetNullFlag(bool value) override;
  // BLOB and CLOB: the content's size; other types the column's Size.
  int32_t GetSize() const override;
  void SetSize(int32_t /*value*/) override {}
  int32_t GetLength() const override;
  void SetLength(int32_t /*value*/) override {}
  TCVNMemoryStream* GetRawStream() const override;
  std::u16string GetRawString() const override;
  std::string GetRawAnsiString() const override;
  std::string_view GetRawAnsiBuffer() const override;
  std::u16string_view GetRawUnicodeBuffer() const override;
  TCVNBytes GetRawBytes() const override;
  std::span<const uint8_t> GetRawBuffer() const override;
  bool GetRawBoolean() const override;
  int16_t GetRawSmallInt() const override;
  int32_t GetRawInteger() const override;
  int64_t GetRawLargeInt() const override;
  int64_t GetRawCurrency() const override;
  double GetRawDouble() const override;
  // Variable Char and Byte raise 1011 before writing anything when the row
  // raises truncation errors and the value (without trailing blanks) is
  // longer than the column; the excess is cut otherwise.
  void SetRawString(std::u16string_view value) override;
  void SetRawAnsiString(std::string_view value) override;
  void SetRawBytes(std::span<const uint8_t> value) override;
  void LoadRawFromStream(TCVNStream* stream, int32_t count) override;
  void SetRawBoolean(bool value) override;
  void SetRawSmallInt(int16_t value) override;
  void SetRawInteger(int32_t value) override;
  void SetRawLargeInt(int64_t value) override;
  void SetRawCurrency(int64_t value) override;
  void SetRawDouble(double value) override;
  // The inherited assignment, then marked modified.
  void Assign(const TCVNValue& fromValue) override;
  // Assign from a row value of the same small-integer, integer, big-integer,
  // date, time, timestamp, float or decimal column shape (type, sub-type,
  // size, scale), or of the same Char shape in two Unicode rows (sub-type,
  // length), taken from its slot's bytes instead of through the value's
  // getters and setters (text without a string made and stored again): the
  // same slot afterwards. False, and nothing changed, for any other source
  // (Assign then applies).
  bool AssignSameSlot(const TCVNStaticRowValue& source);
  // Assign from a contained value of the same type, for the types whose
  // Assign is a read and a store (numbers, dates, times, decimals, Unicode
  // Char both sides): the same steps in the same order, without the virtual
  // calls, the string made between the two and the load of this slot into
  // the content stream that Assign's check for a shared storage makes.
  // Requires: the source's class keeps TCVNContainedValue's storage (the
  // caller knows its exact class). False, and nothing changed, for any
  // other type (Assign then applies).
  bool AssignContained(const TCVNContainedValue& source);
  // Target.Assign(*this) the same way, under the same terms.
  bool AssignToContained(TCVNContainedValue& target) const;
  // The slot of a value whose type SlotNumberSize sizes, when its column
  // has that size (its bytes are then the value as it stands); nullptr
  // otherwise.
  const uint8_t* NumberSlot() const;

  // ---- Row value -----------------------------------------------------------
  TCVNMemoryStream* GetBlobStream() override;
  int32_t GetBlobBlockNumber() const override;
  void SetBlobBlockNumber(int32_t value) override;
  int32_t GetBlobSize() const override;
  void SetBlobSize(int32_t value) override;
  // Reads the content once: Char and Byte from the slot, BLOB and CLOB from
  // their chain through the row's ReadBlobStream (nothing for block 0).
  void LoadBlobStream() override;
  // A loaded, modified BLOB or CLOB: written as a chain through the row's
  // WriteBlobStream, the slot then naming the chain and its stored size.
  void SaveBlobStream(int32_t rowVersion) override;
  // Takes Count bytes of Source (from its position) as the loaded content of a
  // BLOB or CLOB, marking nothing. Requires: a BLOB or CLOB column and Count
  // within what Source has left (std::invalid_argument).
  void LoadBlobContent(TCVNMemoryStream& source, int32_t count);
  // Drops the loaded copy of a Char or Byte slot, and the loaded, unmodified
  // content of a BLOB or CLOB of a catalog column (ID above 0).
  void UnloadBlobStream() override;
  // As the row value's, without the call to unload when nothing is loaded (a
  // row's values are reset on every move of a cursor).
  void Reset() override {
    SetModifiedFlag(false);
    if (FBlobStreamLoaded) UnloadBlobStream();
  }
  // SetModified(false).
  void ClearModified() noexcept { ClearChanged(); }
  // SetAsInteger with the same effect on the slot and the flags, the slot
  // found once: a refilled row writes its row ID so on every query.
  void SetAsIntegerInPlace(int32_t value);

 private:
  friend class TCVNStaticRowValueBlobMemoryStream;

  uint8_t* Slot() const;
  TCVNSlotShape Shape() const noexcept;
  bool IsBlob() const noexcept;
  bool HasBlobStream() const noexcept { return FBlobStream != nullptr; }
  // LoadBlobStream for const readers (loading is a cache fill).
  TCVNMemoryStream& LoadedBlobStream() const;
  // Called by the stream after a write outside loading.
  void BlobStreamChanged();
  // The Char or Byte slot changed: a loaded copy of it is stale.
  void SlotChanged();
  // AssignSameSlot of a Char value.
  bool AssignSameText(const TCVNStaticRowValue& source);
  // The content stream emptied (size and position 0), its memory kept when
  // modest.
  void EmptyBlobStream();
  // Replaces a BLOB or CLOB content; the slot's size follows.
  void ReplaceBlobContent(const void* data, int64_t size);
  // Count units of the slot's unit size (characters of a Char slot, bytes of a
  // Byte slot) by the truncation rule; text (isText) may drop trailing blanks
  // without an error.
  void StoreUnits(const void* units, int32_t count, bool isText);
  template <typename T>
  T ReadScalar() const noexcept;
  template <typename T>
  void WriteScalar(T value);

  mutable bool FBlobStreamLoaded = false;
  std::unique_ptr<TCVNStaticRowValueBlobMemoryStream> FBlobStream;
  bool FStoringFromStream = false;
  // Unicode text at an odd offset is copied here to be read as char16_t.
  mutable std::u16string FUnicodeCopy;
};

// The result of a computed column; it honours the column's defined length.
class TCVNContainedRowExprValue : public TCVNContainedValue {
 public:
  explicit TCVNContainedRowExprValue(int32_t characterSet) : TCVNContainedValue(characterSet, true) {}
  bool DefaultUseDefinedLength() const override { return true; }
};

class TCVNComputedRowValue;

// The computed column's expression as the row value evaluates it: the
// column's own token tree, referred to (not owned).
class TCVNComputedRowValueExpr : public TCVNExpr {
 public:
  explicit TCVNComputedRowValueExpr(TCVNComputedRowValue& owner);
  TCVNString GetTypeName() const override;
  bool GetOwnsTokens() const override { return false; }

 private:
  TCVNComputedRowValue& FRowValue;
};

class TCVNComputedRowValue : public TCVNRowValue {
 public:
  TCVNComputedRowValue(TCVNRowValues& owner, TCVNColumn& column);
  ~TCVNComputedRowValue() override;

  bool Evaluated() const noexcept { return FEvaluated; }
  // True evaluates (once) through the row's EvaluateColumn; false makes the
  // next read evaluate again. Ignored while evaluating or loading.
  void SetEvaluated(bool value) const;
  const TCVNContainedRowExprValue& Result() const noexcept { return *FValue; }

  // Every getter evaluates first and answers from the result.
  bool GetNull() const override;
  int32_t GetSize() const override;
  int32_t GetLength() const override;
  TCVNMemoryStream* GetRawStream() const override;
  std::u16string GetRawString() const override;
  std::string GetRawAnsiString() const override;
  std::string_view GetRawAnsiBuffer() const override;
  std::u16string_view GetRawUnicodeBuffer() const override;
  TCVNBytes GetRawBytes() const override;
  std::span<const uint8_t> GetRawBuffer() const override;
  bool GetRawBoolean() const override;
  int16_t GetRawSmallInt() const override;
  int32_t GetRawInteger() const override;
  int64_t GetRawLargeInt() const override;
  int64_t GetRawCurrency() const override;
  double GetRawDouble() const override;
  // Setters reach the result only while a stream is being loaded.
  void SetNullFlag(bool value) override;
  void SetSize(int32_t value) override;
  void SetLength(int32_t value) override;
  void SetRawString(std::u16string_view value) override;
  void SetRawAnsiString(std::string_view value) override;
  void SetRawBytes(std::span<const uint8_t> value) override;
  void LoadRawFromStream(TCVNStream* stream, int32_t count) override;
  void SetRawBoolean(bool value) override;
  void SetRawSmallInt(int16_t value) override;
  void SetRawInteger(int32_t value) override;
  void SetRawLargeInt(int64_t value) override;
  void SetRawCurrency(int64_t value) override;
  void SetRawDouble(double value) override;
  void Assign(const TCVNValue& /*fromValue*/) override {}
  // Stores a saved result as if it had been evaluated.
  void Load(TCVNMemoryStream& stream) override;

  TCVNMemoryStream* GetBlobStream() override;
  void SetModified(bool value) override;
  void Reset() override;

 private:
  mutable bool FEvaluating = false;
  mutable bool FEvaluated = false;
  bool FLoading = false;
  mutable bool FBlobPositioned = false;
  std::unique_ptr<TCVNComputedRowValueExpr> FExpr;
  std::unique_ptr<TCVNContainedRowExprValue> FValue;
};

// The value of a computed column in a row made without computed values
// (TCVNRowValues with createComputed false). The row holds no bytes for the
// column, so the value never touches the row's buffer: it reads NULL and
// drops what is set, as a computed value drops sets outside loading. Load
// still reads the value's bytes off the stream, so that the values after it
// load from their own.
class TCVNAbsentRowValue final : public TCVNRowValue {
 public:
  TCVNAbsentRowValue(TCVNRowValues& owner, TCVNColumn& column) : TCVNRowValue(owner, column) {}

  bool GetNull() const override { return true; }
  int32_t GetSize() const override { return 0; }
  int32_t GetLength() const override { return 0; }
  TCVNMemoryStream* GetRawStream() const override { return nullptr; }
  std::u16string GetRawString() const override { return {}; }
  std::string GetRawAnsiString() const override { return {}; }
  std::string_view GetRawAnsiBuffer() const override { return {}; }
  std::u16string_view GetRawUnicodeBuffer() const override { return {}; }
  TCVNBytes GetRawBytes() const override { return {}; }
  std::span<const uint8_t> GetRawBuffer() const override { return {}; }
  bool GetRawBoolean() const override { return false; }
  int16_t GetRawSmallInt() const override { return 0; }
  int32_t GetRawInteger() const override { return 0; }
  int64_t GetRawLargeInt() const override { return 0; }
  int64_t GetRawCurrency() const override { return 0; }
  double GetRawDouble() const override { return 0; }
  void SetNullFlag(bool /*value*/) override {}
  void SetSize(int32_t /*value*/) override {}
  void SetLength(int32_t /*value*/) override {}
  void SetRawString(std::u16string_view /*value*/) override {}
  void SetRawAnsiString(std::string_view /*value*/) override {}
  void SetRawBytes(std::span<const uint8_t> /*value*/) override {}
  void LoadRawFromStream(TCVNStream* stream, int32_t count) override;
  void SetRawBoolean(bool /*value*/) override {}
  void SetRawSmallInt(int16_t /*value*/) override {}
  void SetRawInteger(int32_t /*value*/) override {}
  void SetRawLargeInt(int64_t /*value*/) override {}
  void SetRawCurrency(int64_t /*value*/) override {}
  void SetRawDouble(double /*value*/) override {}
  void Assign(const TCVNValue& /*fromValue*/) override {}
  // Reads a saved value of the column's type and drops it.
  void Load(TCVNMemoryStream& stream) override;
};

}  // namespace cvn

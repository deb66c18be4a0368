#pragma once
// TCVNDataSet: the data set through which the application reads and writes
// the rows of an engine cursor (a local cursor or a remote one: the data set
// only speaks TCVNCursor). It shows one record at a time: the active record
// buffer owns a cursor row, and the fields read and write that row's values
// in place. Navigation, bookmarks, editing, filters, searches, record locks,
// cached updates, streams and import/export are each a thin, ordered wrapper
// around the cursor. Only the values of calculated and lookup fields live in
// the record buffer, computed as each record is read.
//
// Records are fetched by one primitive, GetRecord (current, next or prior),
// which reads the cursor's BoF and EoF flags as the cursor publishes them:
// after First the cursor stands on the first row with BoF set, so the next
// record is the row it stands on; after Last, the prior record likewise.
// The cursor stands on the active record after every successful fetch;
// every other move (a failed fetch, a search, a change of filters) marks the
// position changed, and the next fetch first puts the cursor back on the
// active record by its bookmark.
//
// Bookmark bytes, built from the cursor's bookmark columns in order: per
// column a null-flag byte (non-zero: null) and the value in the engine's
// record-buffer form (TCVNValue::SaveRaw) in a slot of the column's stored
// size (a Char column's slot adds the character size and, for a
// variable-length one, takes off its two length bytes: the characters and a
// terminating zero unit fit exactly); then, when the cursor's bookmarks carry
// the row ID, the row ID as a little-endian 32-bit integer. A cursor without
// an active index has no bookmark columns.
//
// Engine failures reach the caller as ECVNError; the engine's abort on
// request becomes ECVNSilentAbort or is dropped, as each operation says.
//
// A data set, its cursor and its rows are used by one thread. The data set
// owns its cursor from CreateHandle until close (DestroyHandle frees it).

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/cvncomperror.h"
#include "engine/components/cvnfield.h"
#include "engine/components/cvnintervaltype.h"
#include "engine/foundation/base/cvnvariant.h"
#include "engine/foundation/value/cvnvalue.h"
#include "engine/storage/cursors/cvncursor.h"

namespace cvn {

class TCVNBlobStream;
class TCVNDataSet;
class TCVNStoreFileAccess;
enum class TCVNBlobStreamMode : int32_t;

enum class TCVNDataSetState : int32_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum class TCVNGetMode : int32_t { gmCurrent, gmNext, gmPrior };
enum class TCVNGetResult : int32_t { grOK, grBOF, grEOF, grError };
// Where a record buffer stands: on a row, before the first, after the last,
// or a new record being inserted.
enum class TCVNBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// What an error handler of post, edit or delete wants done.
enum class TCVNDataAction : int32_t { daFail, daAbort, daRetry };

// Update kinds of an update object and of the update-record event.
enum class TCVNUpdateKind : int32_t { ukModify = 0, ukInsert = 1, ukDelete = 2 };
enum class TCVNUpdateAction : int32_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// File formats and encodings of import and export.
enum class TCVNFileFormat : int32_t { ffDelimited = 0, ffXML = 1 };
enum class TCVNFileEncoding : int32_t { feAuto = 0, feAnsi = 1, feUnicode = 2 };

// How cached updates are applied (bits of a set, as the cursor's options).
enum TCVNApplyCachedUpdatesOption : int32_t {
  acMergeDuplicateInserts = 0,
  acIgnoreMissingUpdates = 1,
  acInsertMissingUpdates = 2,
};
using TCVNApplyCachedUpdatesOptions = uint32_t;

// Options of Locate: the last key value is a prefix (Char and CLOB columns
// only), texts compare ignoring case.
struct TCVNLocateOptions {
  bool PartialKey = false;
  bool CaseInsensitive = false;
};

// Filter options: texts compare ignoring case; a trailing "*" is not a
// prefix match.
struct TCVNFilterOptions {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
  bool operator==(const TCVNFilterOptions&) const = default;
};

// The update object of a data set (the update SQL component implements it):
// applies one change of the data set's current record to the database.
class TCVNDataSetUpdateObject {
 public:
  virtual ~TCVNDataSetUpdateObject() = default;
  virtual TCVNDataSet* DataSet() const = 0;
  virtual void SetDataSet(TCVNDataSet* value) = 0;
  virtual void Apply(TCVNUpdateKind updateKind) = 0;
};

// Something that follows a data set (a data source on behalf of its detail
// queries): told after the data set opened or closed, after its active
// record changed (a move, a post, a refresh), and when the data set goes.
class TCVNDataSetLink {
 public:
  virtual ~TCVNDataSetLink() = default;
  virtual void DataSetActiveChanged() = 0;
  virtual void DataSetRecordChanged() = 0;
  virtual void DataSetFreed() noexcept = 0;
};

// The arguments of Import and Export beside the file, store and columns.
struct TCVNDataSetTransfer {
  TCVNFileFormat Format = TCVNFileFormat::ffDelimited;
  TCVNFileEncoding Encoding = TCVNFileEncoding::feAuto;
  char16_t DelimiterChar = u',';
  char16_t QuoteChar = u'"';
  std::u16string DateFormatStr = u"yyyy-mm-dd";
  std::u16string TimeFormatStr = u"hh:mm:ss.zzz";
  std::u16string AMStr = u"AM";
  std::u16string PMStr = u"PM";
  char16_t DecimalChar = u'.';
  std::u16string TrueStr = u"TRUE";
  std::u16string FalseStr = u"FALSE";
  // Import: the file starts with the column names; export: write them.
  bool Headers = false;
  int32_t MaxRows = -1;
};

// A change a provider could not apply: the message, a context text, the
// error code of the failure and of the one before it, and the failure itself.
class ECVNUpdateError : public ECVNDatabaseError {
 public:
  ECVNUpdateError(std::u16string message, std::u16string context, int32_t errorCode, int32_t previousError,
                  std::exception_ptr originalException)
      : ECVNDatabaseError(std::move(message)),
        FContext(std::move(context)),
        FErrorCode(errorCode),
        FPreviousError(previousError),
        FOriginalException(std::move(originalException)) {}

  const std::u16string& Context() const noexcept { return FContext; }
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  int32_t PreviousError() const noexcept { return FPreviousError; }
  const std::exception_ptr& OriginalException() const noexcept { return FOriginalException; }

 private:
  std::u16string FContext;
  int32_t FErrorCode;
  int32_t FPreviousError;
  std::exception_ptr FOriginalException;
};

using TCVNDataSetNotifyEvent = std::function<void(TCVNDataSet& dataSet)>;
using TCVNFilterRecordEvent = std::function<void(TCVNDataSet& dataSet, bool& accept)>;
using TCVNDataSetErrorEvent =
    std::function<void(TCVNDataSet& dataSet, const ECVNDatabaseError& error, TCVNDataAction& action)>;
using TCVNSetSequenceEvent = std::function<void(TCVNDataSet& dataSet, int32_t value)>;
using TCVNUpdateRecordEvent =
    std::function<void(TCVNDataSet& dataSet, TCVNUpdateKind updateKind, TCVNUpdateAction& updateAction)>;
// Opens the store of a local cursor's import or export (a store of the
// session the cursor belongs to); the transfer closes it.
using TCVNTransferStoreOpener = std::function<TCVNStoreFileAccess&(std::u16string_view storeName)>;

class TCVNDataSet {
 public:
  // One record buffer: the slot of its cursor row, the row's sequence number
  // (-1 unless sequenced; 0 in a new record), its place, its bookmark, and
  // the values of the calculated and lookup fields (by their CalcIndex; a
  // null value has none).
  struct TRecordBuffer {
    int32_t Slot = -1;
    int32_t SequenceNumber = -1;
    TCVNBookmarkFlag Flag = TCVNBookmarkFlag::bfCurrent;
    TCVNBytes Bookmark;
    std::vector<std::unique_ptr<TCVNValue>> CalcValues;
  };

  TCVNDataSet();
  // Detaches the update object and closes the data set; failures are dropped.
  virtual ~TCVNDataSet();
  TCVNDataSet(const TCVNDataSet&) = delete;
  TCVNDataSet& operator=(const TCVNDataSet&) = delete;

  // ---- Open and close ----------------------------------------------------------------------
  bool Active() const noexcept { return FState != TCVNDataSetState::dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TCVNDataSetState State() const noexcept { return FState; }
  // The open cursor; null while closed.
  TCVNCursor* Handle() const noexcept { return FHandle; }

  // ---- Fields ------------------------------------------------------------------------------
  int32_t FieldCount() const noexcept { return int32_t(FFields.size()); }
  TCVNField& Fields(int32_t index) const { return *FFields.at(size_t(index)); }
  // The field of that name (ignoring case); null when there is none.
  TCVNField* FindField(std::u16string_view fieldName) const;
  // ECVNDatabaseError "Field '<name>' not found" when there is none.
  TCVNField& FieldByName(std::u16string_view fieldName) const;

  // ---- Calculated and lookup fields ------------------------------------------------------
  // Only while closed ("Cannot perform this operation on an open dataset"):
  // a new field after those there are; "Duplicate field name '<name>'" for a
  // name a field has, "Field '<name>' is of an unknown type" for a type
  // without a value. They stay across close and open, after the data fields
  // (an open whose cursor has a column of their name fails).
  TCVNField& AddCalculatedField(std::u16string_view fieldName, TCVNFieldType dataType, int32_t size);
  // A lookup field in another data set ("Circular datalinks are not allowed"
  // for this one); see TCVNField::KeyFields. The open checks that the key
  // fields are this data set's.
  TCVNField& AddLookupField(std::u16string_view fieldName, TCVNFieldType dataType, int32_t size,
                            std::u16string_view keyFields, TCVNDataSet& lookupDataSet,
                            std::u16string_view lookupKeyFields, std::u16string_view lookupResultField);
  // The calculated and lookup fields of a record are computed whenever it is
  // read from the cursor (and by Edit and LockCurrentRecord): their values
  // cleared, each lookup field looked up, then OnCalcFields, in the
  // calculate-fields state, in which only these fields take values. With
  // AutoCalcFields (the default) they are computed again in edit and insert
  // state each time a data field changes.
  bool AutoCalcFields() const noexcept { return FAutoCalcFields; }
  void SetAutoCalcFields(bool value) noexcept { FAutoCalcFields = value; }

  // ---- Navigation --------------------------------------------------------------------------
  void First();
  void Next();
  void Prior();
  void Last();
  bool BoF() const noexcept { return FBOF; }
  bool EoF() const noexcept { return FEOF; }
  // No record: empty, or closed.
  bool IsEmpty() const noexcept { return !FHasRecord; }
  int32_t RecordCount();
  // -1 for every record unless a sequence field is set.
  int32_t RecNo() const;
  void SetRecNo(int32_t value);
  bool IsSequenced() const noexcept { return FSequenceField != nullptr; }
  // The Integer field that supplies record numbers; a write of RecNo goes to
  // OnSetSequence. "A sequence field must have an Integer field type".
  void SetSequenceField(std::u16string_view fieldName);
  // Re-reads the active record from the cursor (after a change elsewhere).
  void Resync();
  // The cursor refreshed (it sees the table's changes), then Resync.
  void Refresh();

  // The record-fetch primitive: the current, next or prior record of the
  // cursor into buffer. Never raises: a failure answers grError.
  TCVNGetResult GetRecord(TRecordBuffer& buffer, TCVNGetMode getMode);
  // A record buffer with a new cursor row of its own, for GetRecord; it
  // goes back by FreeRecordBuffer (or when the data set closes).
  TRecordBuffer NewRecordBuffer();
  void FreeRecordBuffer(TRecordBuffer& buffer) noexcept { FreeBuffer(buffer); }
  // Re-reads the cursor's current row into the active buffer's row; false
  // when empty, when the active record is not on a row, or on any failure.
  bool GetCurrentRecord();

  // ---- Bookmarks ---------------------------------------------------------------------------
  int32_t BookmarkSize() const noexcept { return FBookmarkSize; }
  // The active record's bookmark; empty when there is none.
  TCVNBytes GetBookmark() const;
  void GotoBookmark(const TCVNBytes& bookmark);
  bool BookmarkValid(const TCVNBytes& bookmark);
  // An empty bookmark is missing. Both missing 0; only the first 1; only the
  // second -1; else the values column by column, equal values by row ID when
  // the cursor's bookmarks carry one.
  int32_t CompareBookmarks(const TCVNBytes& bookmark1, const TCVNBytes& bookmark2);

  // ---- Editing -----------------------------------------------------------------------------
  bool CanModify() const noexcept { return FCanModify && !ReadOnly(); }
  bool ReadOnly() const;
  // Only while closed.
  void SetReadOnly(bool value);
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  bool CopyOnAppend() const noexcept { return FCopyOnAppend; }
  void SetCopyOnAppend(bool value) noexcept { FCopyOnAppend = value; }
  // The cursor writes what it holds back (a buffered local table, a remote
  // cursor's pending rows).
  void FlushBuffers();
  // Called by the fields: checks the state and the field, runs its
  // OnValidate, then lets store write the row's value.
  void SetFieldValue(TCVNField& field, const TCVNVariant& newValue,
                     const std::function<void(TCVNValue& value)>& store);
  // The buffer the fields read in the current state; null when there is none.
  TRecordBuffer* GetActiveRecordBuffer();
  // A stream over the BLOB field of the current record (cvnblobstream.h).
  // Outside bmRead the data set must be in an editing state: edit, insert,
  // set-key, calculate-fields, filter, new-value or internal-calculation, else
  // "Dataset not in edit or insert mode".
  std::unique_ptr<TCVNBlobStream> CreateBlobStream(TCVNField& field, TCVNBlobStreamMode mode);
  // A field's value changed other than through the field's setters (a BLOB
  // stream wrote it): the record counts as modified, so that leaving it
  // posts it.
  void FieldChanged(TCVNField& field);
  // The field's value as the data set shows it in state: dsOldValue reads
  // the record as it was before the edit (null in a new record unless it was
  // copied), any other state the buffer that state shows. The state is back
  // afterwards.
  TCVNVariant GetStateFieldValue(TCVNDataSetState state, const TCVNField& field);
  TCVNCursorRow* RowOf(const TRecordBuffer& buffer) const;

  // ---- Searching by key --------------------------------------------------------------------
  // The set-key state: the fields read and write a key record of their own
  // (a read-only field and a column the engine computes take values there
  // too). SetKey starts it with an empty key, EditKey with the key as it
  // was; Post keeps the key and Cancel puts the former one back, both
  // returning to browse state.
  void SetKey();
  void EditKey();
  // The row whose values at the active index's columns equal the key's:
  // true and the data set on it when there is one, else false and the data
  // set where it was. A set-key state is posted first.
  bool GotoKey();

  // ---- Filters and searches ----------------------------------------------------------------
  bool Filtered() const noexcept { return FFiltered; }
  void SetFiltered(bool value);
  const std::u16string& Filter() const noexcept { return FFilterText; }
  void SetFilter(std::u16string_view text);
  const TCVNFilterOptions& FilterOptions() const noexcept { return FFilterOptions; }
  void SetFilterOptions(const TCVNFilterOptions& options);
  const TCVNFilterRecordEvent& OnFilterRecord() const noexcept { return FOnFilterRecord; }
  void SetOnFilterRecord(TCVNFilterRecordEvent handler);
  double FilterExecutionTime() const noexcept { return FFilterExecutionTime; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  bool Found() const noexcept { return FFound; }
  // Key fields separated by ";"; as many values as there are fields are used.
  bool Locate(std::u16string_view keyFields, const std::vector<TCVNVariant>& keyValues,
              const TCVNLocateOptions& options);
  // One null value when no row matches; else the values of the result fields
  // (separated by ";") of the row found. The current record stays.
  std::vector<TCVNVariant> Lookup(std::u16string_view keyFields, const std::vector<TCVNVariant>& keyValues,
                                  std::u16string_view resultFields);

  // ---- Record locks ------------------------------------------------------------------------
  void LockCurrentRecord();
  void UnlockCurrentRecord();
  void UnlockAllRecords();
  bool RecordIsLocked();

  // ---- Streams, import and export -------------------------------------------------------
  // The cursor's rows written to stream, from its current position.
  void SaveToStream(std::iostream& destStream);
  // Rows of a stream SaveToStream wrote, read from its start into the cursor.
  // The data set stays on its record; one that showed none shows the first
  // row (as after Import).
  void LoadFromStream(std::iostream& sourceStream);
  // A local cursor's file lives in a store of its session: this opens it. A
  // remote cursor's import and export run in the server.
  void SetTransferStoreOpener(TCVNTransferStoreOpener opener) { FTransferStoreOpener = std::move(opener); }
  virtual void Import(std::u16string_view importFile, std::u16string_view storeName,
                      const std::vector<std::u16string>& columnsToImport, const TCVNDataSetTransfer& options);
  virtual void Export(std::u16string_view exportFile, std::u16string_view storeName,
                      const std::vector<std::u16string>& columnsToExport, const TCVNDataSetTransfer& options);

  // ---- Cached updates ----------------------------------------------------------------------
  bool CachingUpdates() const noexcept { return FCachingUpdates; }
  bool CachedUpdatesModified() const noexcept { return FCachedUpdatesModified; }
  // These let the engine's exceptions travel unchanged.
  void BeginCachedUpdates();
  void ApplyCachedUpdates(TCVNApplyCachedUpdatesOptions options);
  void CancelCachedUpdates();

  // ---- Update object and provider support --------------------------------------------------
  TCVNDataSetUpdateObject* UpdateObject() const noexcept { return FUpdateObject; }
  void SetUpdateObject(TCVNDataSetUpdateObject* value);
  const TCVNUpdateRecordEvent& OnUpdateRecord() const noexcept { return FOnUpdateRecord; }
  void SetOnUpdateRecord(TCVNUpdateRecordEvent value) { FOnUpdateRecord = std::move(value); }
  // One change of delta (the data set on the changed record) applied
  // through OnUpdateRecord, which gets delta: true when it answered applied.
  virtual bool ApplyUpdate(TCVNUpdateKind updateKind, TCVNDataSet& delta);

  // The provider's view of a failure (non-null): an engine exception keeps
  // its message and code; any other failure its message with code 0. The
  // previous error's code follows (0 without one).
  virtual ECVNUpdateError PSGetUpdateException(std::exception_ptr failure, const ECVNUpdateError* previous);
  virtual bool PSIsSQLSupported() { return true; }
  // The cursor refreshed, when open.
  virtual void PSReset();
  virtual bool PSUpdateRecord(TCVNUpdateKind updateKind, TCVNDataSet& delta) {
    return ApplyUpdate(updateKind, delta);
  }

  // ---- Links -------------------------------------------------------------------------------
  // Not owned: a link removes itself before it goes.
  void AddLink(TCVNDataSetLink& link);
  void RemoveLink(TCVNDataSetLink& link) noexcept;

  // ---- Column look-ups -------------------------------------------------------------------
  TCVNYearMonthIntervalType GetYearMonthIntervalTypeForField(std::u16string_view fieldName);
  TCVNDayTimeIntervalType GetDayTimeIntervalTypeForField(std::u16string_view fieldName);
  std::u16string GetCollationForField(std::u16string_view fieldName);

  // ---- Settings ------------------------------------------------------------------------------
  bool AutoDisplayLabels() const noexcept { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool value);
  int32_t RemoteReadSize() const noexcept { return FRemoteReadSize; }
  // A value of 0 or less is ignored.
  void SetRemoteReadSize(int32_t value);

  // ---- Events ------------------------------------------------------------------------------
  TCVNDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
      BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TCVNDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  TCVNSetSequenceEvent OnSetSequence;
  // The application's exception handler: an exception of the filter-record
  // handler goes here (and is dropped without one).
  std::function<void(std::exception_ptr)> HandleException;

 protected:
  // The cursor to open; null here (the components that make cursors override
  // it). The data set owns what it answers until DestroyHandle.
  virtual TCVNCursor* CreateHandle() { return nullptr; }
  // Opening the cursor: CreateHandle ("Error creating table handle" for
  // none), then the fields, buffers and filters on it. A failure of the open
  // closes the cursor again (CloseCursor).
  virtual void OpenCursor();
  // Closing the cursor: the buffers and fields go, then DestroyHandle frees
  // the cursor when there is one (also when the rest fails). The destructor
  // calls this class's own; a class that overrides it closes the data set in
  // its own destructor.
  virtual void CloseCursor();
  // Frees the cursor (here: deletes it) and clears Handle. A class that
  // overrides it closes the data set in its own destructor: the base's
  // destructor can no longer reach the override.
  virtual void DestroyHandle();
  virtual void CursorOpened() {}
  virtual void CursorClosing() {}
  void SetDisplayLabels();
  void SetFieldOrigins();
  virtual void DoSetSequence(int32_t value);
  void ClearHandle() noexcept { FHandle = nullptr; }

 private:
  // ---- Buffers and bookmarks ----
  int32_t NewRowSlot();
  void FreeRowSlot(int32_t slot) noexcept;
  void AllocateBuffer(TRecordBuffer& buffer);
  void FreeBuffer(TRecordBuffer& buffer) noexcept;
  void CopyBuffer(const TRecordBuffer& from, TRecordBuffer& to);
  void ComputeBookmarkSize();
  // The slot width of bookmark column index.
  int32_t BookmarkSlotWidth(int32_t index) const;
  TCVNBytes EncodeBookmark(TCVNKeyValues& values) const;
  // False for a bookmark of another size or without scratch values.
  bool DecodeBookmark(const TCVNBytes& bookmark, TCVNKeyValues& values) const;
  void MakeScratchBookmarks();
  void Fill(TRecordBuffer& buffer);
  // Every buffer the data set keeps.
  std::vector<TRecordBuffer*> Buffers() {
    return {&FActive, &FScratch, &FSavedActive, &FOldRecord, &FFilterRecord, &FKeyRecord, &FSavedKeyRecord};
  }

  // ---- Calculated fields ----
  TCVNField& AddCalcField(std::u16string_view fieldName, TCVNFieldType dataType, int32_t size,
                          TCVNFieldKind kind);
  void CalculateFields(TRecordBuffer& buffer);
  void CalcLookupValue(TCVNField& field);
  // After a data field changed in edit or insert state.
  void RecalculateFields();
  void CheckLookupFields() const;

  // ---- Open and close ----
  void InternalOpen();
  void InternalClose();
  void CreateFields();

  // ---- Positioning ----
  void CheckActive() const;
  void CheckBrowseMode();
  void CheckCanModify() const;
  // The cursor onto the active record, when it is not there already.
  void UpdateCursorPos();
  void CursorPosChanged() noexcept { FCursorOnActive = false; }
  void InternalSetToRecord(const TRecordBuffer& buffer);
  // After a load or an import: the data set on its record again, or on the
  // first row when it showed none.
  void ReturnAfterLoad();
  void ClearBuffers() noexcept;
  bool FetchNext();
  bool FetchPrior();
  // AfterScroll, then the links.
  void DoAfterScroll();
  void NotifyLinks(bool activeChanged);
  void DoScroll(const TCVNDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  // Errors handled by the error event (retry, abort, fail).
  void CheckOperation(const std::function<void()>& operation, const TCVNDataSetErrorEvent& errorEvent);
  void EndEdit();

  // ---- Filters ----
  void ActivateFilters();
  void DeactivateFilters();
  void ReplaceExprFilter(int32_t newHandle);
  void SetInternalFiltered(bool value);
  void InstallFilterHook();
  bool FindRecord(bool restart, bool goForward);
  bool LocateRecord(std::u16string_view keyFields, const std::vector<TCVNVariant>& keyValues,
                    const TCVNLocateOptions& options);
  void SaveFilters();
  void ClearFilters();
  void RestoreFilters();
  // Rebuilds every buffer on the current cursor, after a switch from previous.
  void ResetBuffers(TCVNCursor* previous);
  void SetFilterData(std::u16string_view text, const TCVNFilterOptions& options);
  void EndCaching();
  TCVNColumn* ColumnForName(std::u16string_view fieldName) const;

  TCVNDataSetState FState = TCVNDataSetState::dsInactive;
  TCVNCursor* FHandle = nullptr;
  std::vector<std::unique_ptr<TCVNCursorRow>> FCursorRows;
  int32_t FNumUsedCursorRows = 0;
  std::unique_ptr<TCVNKeyValues> FBookmarkValues1;
  std::unique_ptr<TCVNKeyValues> FBookmarkValues2;
  int32_t FBookmarkSize = 0;
  std::vector<std::unique_ptr<TCVNField>> FFields;

  TRecordBuffer FActive;
  // The record a fetch fills before it becomes the active one.
  TRecordBuffer FScratch;
  // The active record as it was before an insert, back after a cancel.
  TRecordBuffer FSavedActive;
  TRecordBuffer FOldRecord;
  TRecordBuffer FFilterRecord;
  // The key of the set-key state, and the one before it for a cancel.
  TRecordBuffer FKeyRecord;
  TRecordBuffer FSavedKeyRecord;
  // The buffer whose calculated fields are being computed.
  TRecordBuffer* FCalcBuffer = &FScratch;
  int32_t FCalcFieldCount = 0;
  bool FAutoCalcFields = true;
  bool FInternalCalcFieldsChanging = false;
  bool FHasRecord = false;
  bool FSavedHasRecord = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FCursorOnActive = false;
  bool FFound = false;
  // A field was written since the edit or insert began.
  bool FModified = false;
  TCVNDataSetState FStateBeforeFilter = TCVNDataSetState::dsBrowse;

  bool FReadOnly = false;
  bool FCanModify = false;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  int32_t FRemoteReadSize = 10;
  TCVNField* FSequenceField = nullptr;

  bool FFiltered = false;
  std::u16string FFilterText;
  TCVNFilterOptions FFilterOptions;
  TCVNFilterRecordEvent FOnFilterRecord;
  bool FInternalFiltered = false;
  int32_t FExprFilterHandle = 0;
  double FFilterExecutionTime = 0;
  bool FSaveFiltered = false;
  bool FSaveInternalFiltered = false;
  std::u16string FSaveFilterText;
  TCVNFilterOptions FSaveFilterOptions;
  int32_t FSaveExprFilterHandle = 0;
  TCVNFilterRecordEvent FSaveOnFilterRecord;
  double FSaveFilterExecutionTime = 0;

  bool FCachingUpdates = false;
  bool FCachedUpdatesModified = false;
  TCVNCursor* FCachedHandle = nullptr;
  TCVNDataSetUpdateObject* FUpdateObject = nullptr;
  TCVNUpdateRecordEvent FOnUpdateRecord;
  TCVNTransferStoreOpener FTransferStoreOpener;
  std::vector<TCVNDataSetLink*> FLinks;  // not owned
};

}  // namespace cvn

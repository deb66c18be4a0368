#pragma once
// TCVNUpdateSQL: the update object that applies one change of a data set's
// current record to the database with one of three SQL statements (modify,
// insert, delete). Each statement's ":name" markers are its parameters
// (cvnsqlparams.h): a name that begins with "OLD_" (any letter case) takes
// the value the field after those four characters had before the edit, any
// other name the field's current value. A statement must change exactly one
// row: anything else is "Update failed", so a change that matched no row (the
// row changed or went meanwhile) or several is never taken for applied.
//
// Each statement runs through a query of its own (cvnquery.h), made on
// first use in the session and database of the data set served (a
// database-bound one), else of the object's own SessionName and
// DatabaseName, and kept prepared until its text changes or the object
// goes.
//
// Used by the thread of the data set it serves.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/cvndataset.h"
#include "engine/components/cvnparams.h"
#include "engine/components/cvnquery.h"

namespace cvn {

class TCVNUpdateSQL : public TCVNDataSetUpdateObject {
 public:
  TCVNUpdateSQL();
  // Lets go of the data set it serves and frees its queries.
  ~TCVNUpdateSQL() override;
  TCVNUpdateSQL(const TCVNUpdateSQL&) = delete;
  TCVNUpdateSQL& operator=(const TCVNUpdateSQL&) = delete;

  TCVNDataSet* DataSet() const override { return FDataSet; }
  void SetDataSet(TCVNDataSet* value) override { FDataSet = value; }
  // Where a query made for a data set that is not database-bound runs.
  const std::u16string& DatabaseName() const noexcept { return FDatabaseName; }
  void SetDatabaseName(std::u16string_view value) { FDatabaseName = value; }
  const std::u16string& SessionName() const noexcept { return FSessionName; }
  void SetSessionName(std::u16string_view value) { FSessionName = value; }

  // The statement of a kind as lines. A change that alters the text
  // re-targets the kind's query: its parameters are made anew (none keep
  // their values).
  TCVNSQLLines& SQLLines(TCVNUpdateKind updateKind) { return *FSQLText.at(static_cast<size_t>(updateKind)); }
  std::u16string SQL(TCVNUpdateKind updateKind) const;
  void SetSQL(TCVNUpdateKind updateKind, std::u16string_view value);
  std::u16string ModifySQL() const { return SQL(TCVNUpdateKind::ukModify); }
  void SetModifySQL(std::u16string_view value) { SetSQL(TCVNUpdateKind::ukModify, value); }
  std::u16string InsertSQL() const { return SQL(TCVNUpdateKind::ukInsert); }
  void SetInsertSQL(std::u16string_view value) { SetSQL(TCVNUpdateKind::ukInsert, value); }
  std::u16string DeleteSQL() const { return SQL(TCVNUpdateKind::ukDelete); }
  void SetDeleteSQL(std::u16string_view value) { SetSQL(TCVNUpdateKind::ukDelete, value); }

  // The query of a kind, made on first use (see above).
  TCVNQuery& Query(TCVNUpdateKind updateKind);
  // The parameters of a kind's statement, in the order of their markers.
  TCVNParams& Params(TCVNUpdateKind updateKind);
  // Rows the last execution of a kind's statement changed (0 before one).
  int32_t RowsAffected(TCVNUpdateKind updateKind) const;
  bool Prepared(TCVNUpdateKind updateKind) const;

  // SetParams, then ExecSQL.
  void Apply(TCVNUpdateKind updateKind) override;
  // Fills the kind's parameters from DataSet's current record (nothing
  // without a data set); a parameter that names no field of it keeps its
  // value.
  void SetParams(TCVNUpdateKind updateKind);
  // Prepares (when needed) and executes the kind's query with its
  // parameters by position; output parameters take their values back.
  // ECVNDatabaseError "No SQL statement specified" for an empty text,
  // "Update failed" unless exactly one row changed; engine failures as
  // ECVNError.
  void ExecSQL(TCVNUpdateKind updateKind);

 private:
  void SQLChanged(TCVNUpdateKind updateKind);

  TCVNDataSet* FDataSet = nullptr;
  std::u16string FDatabaseName;
  std::u16string FSessionName;
  // Indexed by update kind.
  std::array<std::unique_ptr<TCVNQuery>, 3> FQueries;
  std::array<std::unique_ptr<TCVNSQLLines>, 3> FSQLText;
};

}  // namespace cvn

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
// The statements run on a database manager given to the object, prepared on
// first use and kept prepared until their text or the database changes.
//
// Used by the thread of the data set it serves.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/cvndataset.h"
#include "engine/components/cvnparams.h"

namespace cvn {

class TCVNDatabaseManager;
class TCVNStatementManager;

class TCVNUpdateSQL : public TCVNDataSetUpdateObject {
 public:
  TCVNUpdateSQL() = default;
  // Lets go of the data set it serves and frees its prepared statements.
  ~TCVNUpdateSQL() override;
  TCVNUpdateSQL(const TCVNUpdateSQL&) = delete;
  TCVNUpdateSQL& operator=(const TCVNUpdateSQL&) = delete;

  TCVNDataSet* DataSet() const override { return FDataSet; }
  void SetDataSet(TCVNDataSet* value) override { FDataSet = value; }
  // The database the statements run on (not owned; it must outlive the
  // object or be replaced first). A change unprepares every statement.
  TCVNDatabaseManager* Database() const noexcept { return FDatabase; }
  void SetDatabase(TCVNDatabaseManager* value);

  // The statement of a kind. A new text unprepares that statement and
  // replaces its parameters (none keep their values).
  const std::u16string& SQL(TCVNUpdateKind updateKind) const { return Statement(updateKind).SQL; }
  void SetSQL(TCVNUpdateKind updateKind, std::u16string_view value);
  const std::u16string& ModifySQL() const { return SQL(TCVNUpdateKind::ukModify); }
  void SetModifySQL(std::u16string_view value) { SetSQL(TCVNUpdateKind::ukModify, value); }
  const std::u16string& InsertSQL() const { return SQL(TCVNUpdateKind::ukInsert); }
  void SetInsertSQL(std::u16string_view value) { SetSQL(TCVNUpdateKind::ukInsert, value); }
  const std::u16string& DeleteSQL() const { return SQL(TCVNUpdateKind::ukDelete); }
  void SetDeleteSQL(std::u16string_view value) { SetSQL(TCVNUpdateKind::ukDelete, value); }

  // The parameters of a kind's statement, in the order of their markers.
  TCVNParams& Params(TCVNUpdateKind updateKind) const { return *Statement(updateKind).Params; }
  // Rows the last execution of a kind's statement changed.
  int32_t RowsAffected(TCVNUpdateKind updateKind) const { return Statement(updateKind).RowsAffected; }
  bool Prepared(TCVNUpdateKind updateKind) const { return Statement(updateKind).Handle != nullptr; }

  // SetParams, then ExecSQL.
  void Apply(TCVNUpdateKind updateKind) override;
  // Fills the kind's parameters from DataSet's current record (nothing
  // without a data set); a parameter that names no field of it keeps its
  // value.
  void SetParams(TCVNUpdateKind updateKind);
  // Prepares (when needed) and executes the kind's statement with its
  // parameters by position; output parameters take their values back.
  // ECVNDatabaseError "No SQL statement specified" for an empty text,
  // "Update failed" unless exactly one row changed; engine failures as
  // ECVNError. Requires: a database (std::logic_error).
  void ExecSQL(TCVNUpdateKind updateKind);

 private:
  struct TStatement {
    std::u16string SQL;
    // The text the engine gets: markers replaced by "?".
    std::u16string Text;
    std::unique_ptr<TCVNParams> Params = std::make_unique<TCVNParams>();
    TCVNStatementManager* Handle = nullptr;
    int32_t RowsAffected = 0;
  };

  TStatement& Statement(TCVNUpdateKind updateKind);
  const TStatement& Statement(TCVNUpdateKind updateKind) const;
  void Prepare(TStatement& statement);
  void UnPrepare(TStatement& statement) noexcept;

  TCVNDataSet* FDataSet = nullptr;
  TCVNDatabaseManager* FDatabase = nullptr;
  // Indexed by update kind.
  std::array<TStatement, 3> FStatements;
};

}  // namespace cvn

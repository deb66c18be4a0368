#pragma once
// TCVNExecutionPlan, the plain-text report that a SELECT, INSERT, UPDATE or
// DELETE writes while it runs when the client asked for its plan: the
// statement as the engine understood it, its sources and their sizes, the
// kind of result, every filter and join with the index or row scan chosen,
// the join order, the buffer statistics of a result table, and the final row
// count and time. The text is handed to clients as it stands, so every line,
// rule and blank line is fixed.
//
// Lines are separated by CR LF and wrapped at 80 characters (at the last
// blank or comma of the line). The writers of the sections take what the
// statement found out (names, counts, the plan texts of its filters) as
// plain values; the helpers of cvnplantree.h take them from the compiled tree.
//
// One plan belongs to one execution manager and is used by one thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/text/cvnstring.h"

namespace cvn {

class TCVNTableFileManager;

// The version and build the header names.
inline constexpr std::u16string_view CVN_PLAN_ENGINE_VERSION = u"2.31";
inline constexpr std::u16string_view CVN_PLAN_ENGINE_BUILD = u"12";
// Lines longer than this are wrapped.
inline constexpr int32_t CVN_PLAN_LINE_WIDTH = 80;

// The statement a plan belongs to.
enum class TCVNPlanStatement { Query, Insert, Update, Delete };

// The buffer figures of one file of a result table, as the I/O statistics
// show them. A plain record.
struct TCVNPlanBufferStatistics {
  std::u16string BufferName;  // "row", "index page", "BLOB block"
  int64_t BufferSize = 0;     // bytes of one block
  int64_t MaxBufferCount = 0;
  int64_t BufferCount = 0;  // blocks cached now
  int64_t Hits = 0;
  int64_t Misses = 0;
  int64_t Reads = 0;
  int64_t BytesRead = 0;
  int64_t Writes = 0;
  int64_t BytesWritten = 0;
};

// The figures of an open table file.
TCVNPlanBufferStatistics PlanBufferStatistics(const TCVNTableFileManager& file);

// One join of a join list: the entry that holds it, the joined entry (both as
// PlanTableName writes them), "inner join", "left outer join" or "right outer
// join", and the ON condition's SQL on one line.
struct TCVNPlanJoin {
  std::u16string Entry;
  std::u16string Joined;
  std::u16string JoinKind;
  std::u16string Condition;
};

// The joins of a query in the order of its FROM entries: the driver (the
// first entry) and every join that is not a cross join.
struct TCVNPlanJoinList {
  std::u16string Driver;
  std::vector<TCVNPlanJoin> Joins;
};

class TCVNExecutionPlan {
 public:
  TCVNExecutionPlan() = default;
  TCVNExecutionPlan(const TCVNExecutionPlan&) = delete;
  TCVNExecutionPlan& operator=(const TCVNExecutionPlan&) = delete;

  // ---- Lines ---------------------------------------------------------------------------------
  // Appends a line, after CR LF when the plan already holds text; with wrap
  // the line is first broken wherever it would pass the width, at the last
  // blank or comma before that point (a line without either stays whole).
  // An empty line just adds the line break.
  void AddLine(std::u16string_view line, bool wrap = true);
  void AddBlankLine() { AddLine({}, false); }
  // count times the character c on one line.
  void AddRule(char16_t c, int32_t count);
  // The heading, a rule of "-" as long as it, a blank line.
  void AddHeading(std::u16string_view heading);
  void Clear() { FText.SetLength(0); }
  std::u16string Text() const { return FText.ToString(); }
  void SetText(std::u16string_view text);
  bool Empty() const noexcept { return FText.Length() == 0; }

  // ---- SELECT --------------------------------------------------------------------------------
  // Clears the plan and writes the header: unless the query is the input of
  // a set operation, the title and note between rules of "="; then the
  // query's SQL (see PlanQuerySQL), a blank line, and the "Source Tables"
  // heading when the query has a FROM list.
  void AddQueryHeader(std::u16string_view querySQL, bool setOperationInput, bool hasFrom);
  // A ranged result continued from its stored rows: the stored plan keeps its
  // text behind the note that it is a copy.
  void AddCachedPlanPrefix();
  // "name (alias): n rows" (the alias part only when there is one).
  void AddSourceLine(std::u16string_view tableName, int64_t rowCount);
  // The result set of a live cursor ordered by its active index (the
  // table's natural order for the engine's own result indexes).
  void AddLiveResultSet(std::u16string_view activeIndexName);
  // The result set of a result table.
  void AddTableResultSet(bool singleRow);
  // A condition turned into a query filter on a table, with its plan text
  // (the condition's SQL with the optimiser's annotations).
  void AddFilterBlock(std::u16string_view tableName, std::u16string_view conditionPlan);
  // An ON condition turned into a join filter on the joined table.
  void AddJoinFilterBlock(std::u16string_view tableName, std::u16string_view conditionPlan);
  // A WHERE condition tested on each generated row (its SQL on one line).
  void AddRowConditionBlock(std::u16string_view conditionSQL);
  // The "Joins" section: the declared join list; the optimizer's outcome
  // (with noJoinOptimize the order was kept; else reordered tells whether
  // the joins were re-ordered into newOrder). The join filter blocks follow
  // separately.
  void AddJoins(const TCVNPlanJoinList& declared, bool noJoinOptimize, bool reordered,
                const TCVNPlanJoinList& newOrder);
  // The whole plan of the next query of a set operation, between rules of
  // "-" (not wrapped again).
  void AddMergedQueryPlan(std::u16string_view nextPlan);
  // The I/O statistics of a result table: rows visited, then one block per
  // file (row, index, and BLOB when it has BLOB columns).
  void AddIOStatistics(int64_t rowsVisited, const std::vector<TCVNPlanBufferStatistics>& files);
  // The closing lines: rows returned and seconds, between rules of "=".
  void AddQueryTrailer(int64_t rowCount, int64_t elapsedMilliseconds, bool aborted);

  // ---- INSERT, UPDATE, DELETE ----------------------------------------------------------------
  // Clears the plan and writes the header, the statement's SQL (see
  // PlanStatementSQL) and the "Target Table" heading. Requires: statement is
  // not Query (std::invalid_argument).
  void AddStatementHeader(TCVNPlanStatement statement, std::u16string_view statementSQL);
  // "name: n rows" and a blank line.
  void AddTargetLine(std::u16string_view tableName, int64_t rowCount);
  // The closing lines: rows inserted, updated or deleted and seconds.
  // Requires: statement is not Query (std::invalid_argument).
  void AddStatementTrailer(TCVNPlanStatement statement, int64_t affectedRowCount, int64_t elapsedMilliseconds,
                           bool aborted);

 private:
  void AddJoinList(const TCVNPlanJoinList& joins);

  TCVNStringBuilder FText;
};

// Elapsed milliseconds as the plan's seconds.
std::u16string PlanSeconds(int64_t elapsedMilliseconds);

}  // namespace cvn

#pragma once

#include <string_view>
#include <vector>

#include "relations/global_collective_rows.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// Row writers of the collective tables: each binds one row (texts copied)
// to a statement prepared from the table's INSERT and steps it. A failure
// throws SqliteError after resetting the statement and clearing its bindings.
void insert_collective_link_row(SidecarStatement& statement, const GlobalCollectiveMemberRow& row);
void insert_global_collective_member_row(SidecarStatement& statement, const GlobalCollectiveMemberRow& row);
void insert_global_collective_summary_row(SidecarStatement& statement, const GlobalCollectiveSummaryRow& row);

// Rewrites quillmoth_collective_global_link of the sidecar at `path` whole,
// in one transaction, with the member rows of the collectives stage. A
// failure leaves the table as it was.
void write_collective_global_link_table(std::string_view path, const std::vector<GlobalCollectiveMemberRow>& rows);

// The global collective tables, which a run over several databases fills:
// each writer ensures both tables and their indexes, then rewrites its own
// table (or both, member rows cleared first) in one transaction.
void write_global_collective_summary_table(std::string_view path,
                                           const std::vector<GlobalCollectiveSummaryRow>& rows);
void write_global_collective_member_table(std::string_view path, const std::vector<GlobalCollectiveMemberRow>& rows);
void write_global_collective_tables(std::string_view path, const GlobalCollectiveRows& rows);

}  // namespace quillmoth

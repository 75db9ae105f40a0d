#pragma once

#include <sqlite3.h>

#include <vector>

#include "replay/exact_graph_rows.hpp"
#include "replay/graph_replay_rows.hpp"
#include "schema/sidecar_connection.hpp"

namespace quillmoth {

// Row writers of the graph replay and exact graph tables: each binds one row
// to a statement prepared from the table's INSERT (render_insert of its
// column list) and steps it; SQLite copies the texts. A failure throws
// SqliteError after resetting the statement and clearing its bindings.
void insert_graph_replay_row(SidecarStatement& statement, const GraphReplayRow& row);
void insert_graph_envelope_row(SidecarStatement& statement, const GraphEnvelopeRow& row);
void insert_aclgraph_reconstruction_region_row(SidecarStatement& statement, const AclGraphReconstructionRegionRow& row);
void insert_exact_graph_launch_row(SidecarStatement& statement, const ExactGraphLaunchRow& row);
void insert_exact_graph_body_member_row(SidecarStatement& statement, const ExactGraphBodyMemberRow& row);

// The two graph table families, in creation order: replays, envelopes and
// reconstruction regions; exact launches and their body members.
std::vector<TableSchema> graph_replay_family_schemas();
std::vector<TableSchema> exact_graph_family_schemas();

// Inserts every row of a bundle into its family's tables on an open
// connection, one prepared INSERT per table, in list order. The caller owns
// the transaction (rewrite_table_family) and any views over the tables.
void insert_graph_replay_rows(sqlite3* db, const GraphReplayRows& rows);
void insert_exact_graph_rows(sqlite3* db, const ExactGraphRows& rows);

}  // namespace quillmoth

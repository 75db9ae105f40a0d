#pragma once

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

}  // namespace quillmoth

#include "writers/graph_replay_writers.hpp"

#include "schema/output_columns.hpp"

namespace quillmoth {

void insert_graph_replay_row(SidecarStatement& statement, const GraphReplayRow& row) {
  insert_row(statement, graph_replay_columns(), row);
}

void insert_graph_envelope_row(SidecarStatement& statement, const GraphEnvelopeRow& row) {
  insert_row(statement, graph_envelope_columns(), row);
}

void insert_aclgraph_reconstruction_region_row(SidecarStatement& statement, const AclGraphReconstructionRegionRow& row) {
  insert_row(statement, aclgraph_reconstruction_region_columns(), row);
}

void insert_exact_graph_launch_row(SidecarStatement& statement, const ExactGraphLaunchRow& row) {
  insert_row(statement, exact_graph_launch_columns(), row);
}

void insert_exact_graph_body_member_row(SidecarStatement& statement, const ExactGraphBodyMemberRow& row) {
  insert_row(statement, exact_graph_body_member_columns(), row);
}

}  // namespace quillmoth

-- Each replay cost member placed on the visual node occurrences whose own
-- anchors ('self' coverage) launched it: the node columns, every member cost
-- column, then the body member's source and graph node.
CREATE VIEW IF NOT EXISTS quillmoth_v_node_replay_cost_member AS SELECT g.node_id, g.occurrence_idx, g.view_name, g.coverage_kind, g.node_anchor_id, g.node_member_order, g.node_slot_order, c.*, g.source_table, g.source_row_id, g.graph_node_id, g.original_graph_node_id, g.evidence_level FROM quillmoth_v_node_graph_body_member AS g JOIN quillmoth_replay_cost_member AS c ON c.member_id = g.member_id AND c.db_idx = g.db_idx AND c.device_id = g.device_id WHERE g.coverage_kind = 'self'

-- A Position is presented by the semantic node whose id it shares.
CREATE VIEW quillmoth_v_position AS
SELECT node_id AS position_id, tree_id, db_idx, device_id, view_name, local_node_id,
       parent_node_id AS display_parent_position_id, preorder_idx, sibling_order, path AS display_path, depth,
       display_depth, loop_depth, node_type, semantic_kind, symbol, label, category, repeat_count, occurrence_count,
       anchor_count, start_ns, end_ns, compute_us, comm_us, idle_us, total_us, self_us, aux_us
FROM quillmoth_semantic_node

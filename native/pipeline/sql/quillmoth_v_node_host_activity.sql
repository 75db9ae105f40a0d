-- A node's placement sees the calls observed in the anchor's interval, in
-- the order numbered there (a node occurrence places an anchor once). The
-- interval's activity is computed once and joined by interval id, so a
-- filter on the node reaches the placements through their index.
CREATE VIEW IF NOT EXISTS quillmoth_v_node_host_activity AS
SELECT i.*, a.observed_runtime_call_id, a.api_name, a.api_type, a.observed_start_ns, a.observed_end_ns, a.observed_dur_us, a.observed_overlap_us, a.interval_relation, a.observed_process_id, a.observed_thread_id, a.observed_source_table, a.observed_source_key, a.observed_order
FROM quillmoth_v_node_host_interval AS i
CROSS JOIN quillmoth_v_anchor_host_activity AS a ON a.interval_id = i.interval_id

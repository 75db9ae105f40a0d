CREATE VIEW quillmoth_v_symbol_normalization_placement AS
SELECT d.anchor_id, d.db_idx, d.device_id, d.anchor_idx, d.event_id, d.observed_symbol, d.observed_symbol_source,
       d.structural_symbol, d.policy_id, d.policy_version, d.rule_id, d.outcome, d.reason_code,
       d.candidate_rule_ids, d.source_path, d.source_table, d.source_key, na.node_id, n.local_node_id,
       na.view_name, na.occurrence_idx, na.anchor_order, na.coverage_kind, na.repeat_context,
       a.dur_us AS anchor_dur_us
FROM quillmoth_anchor_symbol_normalization AS d
JOIN quillmoth_anchor AS a ON a.anchor_id = d.anchor_id AND a.db_idx = d.db_idx AND a.device_id = d.device_id
JOIN quillmoth_viz_node_anchor AS na
  ON na.anchor_id = d.anchor_id AND na.db_idx = d.db_idx AND na.device_id = d.device_id
JOIN quillmoth_viz_node AS n
  ON n.node_id = na.node_id AND n.db_idx = na.db_idx AND n.device_id = na.device_id
 AND n.view_name = na.view_name

CREATE VIEW quillmoth_v_symbol_variant_cost AS
SELECT db_idx, device_id, view_name, node_id, local_node_id, anchor_order, structural_symbol, observed_symbol,
       observed_symbol_source, rule_id, outcome, COUNT(*) AS occurrence_count,
       ROUND(SUM(anchor_dur_us), 3) AS total_us, ROUND(AVG(anchor_dur_us), 3) AS avg_us,
       ROUND(MIN(anchor_dur_us), 3) AS min_us, ROUND(MAX(anchor_dur_us), 3) AS max_us
FROM quillmoth_v_symbol_normalization_placement
WHERE coverage_kind = 'self'
GROUP BY db_idx, device_id, view_name, node_id, local_node_id, anchor_order, structural_symbol, observed_symbol,
         observed_symbol_source, rule_id, outcome

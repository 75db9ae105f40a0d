CREATE VIEW quillmoth_v_replay_body_pattern AS
SELECT d.run_id, d.graph_template_id, d.slot_role, d.aggregation_scope, d.replay_body_template_id, d.stream_id,
       d.support_status, p.*,
       MIN(o.duration_median_sum_ns) AS min_occurrence_median_sum_ns,
       AVG(o.duration_median_sum_ns) AS avg_occurrence_median_sum_ns,
       MAX(o.duration_median_sum_ns) AS max_occurrence_median_sum_ns
FROM quillmoth_replay_body_pattern_domain AS d
JOIN quillmoth_replay_body_pattern_definition AS p ON p.domain_id = d.domain_id
LEFT JOIN quillmoth_replay_body_pattern_occurrence AS o ON o.pattern_id = p.pattern_id
GROUP BY p.pattern_id

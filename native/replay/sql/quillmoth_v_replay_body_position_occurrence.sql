CREATE VIEW quillmoth_v_replay_body_position_occurrence AS
SELECT occurrence_id, pattern_id AS position_id, domain_id, parent_occurrence_id, db_idx, device_id,
       occurrence_index, repeat_iteration, position_start, position_end_exclusive, position_count,
       duration_p25_sum_ns, duration_median_sum_ns, duration_p75_sum_ns, scheduled_work_share_ppm_sum,
       scheduled_work_share_supported
FROM quillmoth_replay_body_pattern_occurrence

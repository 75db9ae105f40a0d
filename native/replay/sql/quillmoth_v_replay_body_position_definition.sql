CREATE VIEW quillmoth_v_replay_body_position_definition AS
SELECT pattern_id AS position_id, domain_id, db_idx, device_id, local_pattern_id AS local_position_id,
       node_kind AS position_kind, label, category, repeat_count, display_depth, loop_depth, occurrence_count,
       positions_per_occurrence AS terminal_positions_per_occurrence, visibility_reason
FROM quillmoth_replay_body_pattern_definition

CREATE VIEW quillmoth_v_replay_body_pattern_position AS
SELECT o.occurrence_id, o.pattern_id, o.parent_occurrence_id, o.occurrence_index, o.repeat_iteration,
       o.position_start, o.position_end_exclusive, p.*
FROM quillmoth_replay_body_pattern_occurrence AS o
JOIN quillmoth_replay_body_position AS p
  ON p.domain_id = o.domain_id AND p.position_ordinal >= o.position_start
 AND p.position_ordinal < o.position_end_exclusive

CREATE VIEW quillmoth_v_replay_body_position_direct_member AS
SELECT m.*, p.identity AS terminal_identity, p.kind AS terminal_kind, p.duration_p25_ns, p.duration_median_ns,
       p.duration_p75_ns
FROM quillmoth_replay_body_position_member AS m
LEFT JOIN quillmoth_replay_body_position AS p
  ON p.domain_id = m.domain_id AND p.position_ordinal = m.terminal_position_ordinal
 AND p.position_id = m.terminal_position_id

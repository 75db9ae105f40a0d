CREATE VIEW quillmoth_v_position_member AS
SELECT m.*, a.event_id, e.symbol AS terminal_symbol, e.role AS terminal_role,
       e.semantic_role AS terminal_semantic_role, e.stream_id, e.start_ns, e.end_ns, e.dur_us
FROM quillmoth_position_member AS m
LEFT JOIN quillmoth_anchor AS a
  ON a.anchor_id = m.terminal_anchor_id AND a.db_idx = m.db_idx AND a.device_id = m.device_id
LEFT JOIN quillmoth_event AS e ON e.event_id = a.event_id AND e.db_idx = m.db_idx AND e.device_id = m.device_id

-- Each decision with its event and the event's first source row.
-- The part decision_columns is every column of
-- quillmoth_evidence_role_decision behind "d.", in table order.
CREATE VIEW quillmoth_v_evidence_role_decision AS
SELECT {{decision_columns}}, e.dur_us, e.symbol, e.label, e.raw_label, e.op_type, e.compute_task_type, e.task_type,
       s.source_ordinal, s.source_role, json_extract(s.raw_json, '$.source_path') AS source_path,
       s.raw_json AS source_raw_json
FROM quillmoth_evidence_role_decision d
JOIN quillmoth_event e ON e.event_id = d.event_id AND e.db_idx = d.db_idx AND e.device_id = d.device_id
LEFT JOIN quillmoth_event_source s
  ON s.event_id = d.event_id AND s.db_idx = d.db_idx AND s.device_id = d.device_id AND s.source_ordinal = 0

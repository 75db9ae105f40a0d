CREATE VIEW IF NOT EXISTS quillmoth_v_anchor_runtime_call AS
SELECT a.anchor_id, a.db_idx, a.device_id, a.anchor_idx, a.symbol AS anchor_symbol, a.role AS anchor_role,
       a.start_ns AS anchor_start_ns, a.end_ns AS anchor_end_ns, l.endpoint_kind, d.*
FROM quillmoth_anchor AS a
JOIN quillmoth_anchor_runtime_relation AS l ON l.anchor_id = a.anchor_id
JOIN quillmoth_v_runtime_device AS d ON d.relation_id = l.relation_id

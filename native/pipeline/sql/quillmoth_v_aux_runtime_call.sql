CREATE VIEW IF NOT EXISTS quillmoth_v_aux_runtime_call AS
SELECT l.anchor_id, l.aux_event_id, l.aux_order, l.aux_kind, l.aux_dur_us, d.*
FROM quillmoth_aux_link AS l
JOIN quillmoth_device_work AS w ON w.event_id = l.aux_event_id
JOIN quillmoth_v_runtime_device AS d ON d.device_work_id = w.device_work_id

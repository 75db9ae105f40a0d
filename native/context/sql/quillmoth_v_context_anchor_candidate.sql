CREATE VIEW quillmoth_v_context_anchor_candidate AS
SELECT a.anchor_id, a.db_idx, a.device_id, w.run_id, w.step_id, w.device_work_id
FROM quillmoth_anchor a JOIN quillmoth_v_context_device_work w ON w.event_id=a.event_id AND w.device_id=a.device_id
UNION
SELECT l.anchor_id, l.db_idx, l.device_id, l.run_id, l.step_id, l.device_work_id
FROM quillmoth_v_context_replay_launch l WHERE l.anchor_id IS NOT NULL

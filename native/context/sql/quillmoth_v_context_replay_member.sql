CREATE VIEW quillmoth_v_context_replay_member AS
SELECT m.* FROM quillmoth_v_context_replay_member_candidate m
JOIN quillmoth_context_device_assignment a ON a.device_work_id=m.device_work_id WHERE a.step_count=1

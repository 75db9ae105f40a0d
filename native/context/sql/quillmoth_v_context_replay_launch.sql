CREATE VIEW quillmoth_v_context_replay_launch AS
SELECT l.* FROM quillmoth_context_replay_launch_candidate l
JOIN quillmoth_context_device_assignment a ON a.device_work_id=l.device_work_id WHERE a.step_count=1

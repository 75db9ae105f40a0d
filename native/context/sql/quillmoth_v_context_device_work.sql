CREATE VIEW quillmoth_v_context_device_work AS
SELECT c.* FROM quillmoth_v_context_device_candidate c
JOIN quillmoth_context_device_assignment a ON a.device_work_id=c.device_work_id WHERE a.step_count=1

CREATE VIEW quillmoth_v_scheduler_step_context AS
SELECT s.*, f.capture_state,
  (SELECT COUNT(*) FROM quillmoth_context_execution e WHERE e.run_id=s.run_id AND e.step_id=s.step_id)
    AS recorded_executions,
  (SELECT COUNT(*) FROM quillmoth_v_execution_context v
    WHERE v.run_id=s.run_id AND v.step_id=s.step_id AND v.support_state='supported_marker') AS supported_markers
FROM quillmoth_scheduler_step s JOIN quillmoth_context_source f ON f.source_id=s.source_id

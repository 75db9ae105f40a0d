CREATE VIEW quillmoth_v_execution_context AS
SELECT e.run_id, e.execution_id, e.step_id, e.marker, e.worker_rank, e.phase, e.execution_status, e.marker_state,
  e.source_id, e.line_no, s.scheduler_id, s.ordinal, s.total_scheduled_tokens, s.scheduled_requests, s.cache_json,
  e.marker_count,
  CASE WHEN s.step_id IS NULL THEN 'missing_step'
       WHEN e.marker_state<>'emitted' THEN 'marker_unavailable'
       WHEN e.marker_count=0 THEN 'marker_not_found'
       WHEN e.marker_count>1 THEN 'ambiguous_marker'
       ELSE 'supported_marker' END AS support_state
FROM (SELECT x.*, (SELECT COUNT(*) FROM quillmoth_context_marker m WHERE m.execution_id=x.execution_id)
        AS marker_count FROM quillmoth_context_execution x) e
LEFT JOIN quillmoth_scheduler_step s ON s.run_id=e.run_id AND s.step_id=e.step_id

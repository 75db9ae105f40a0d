CREATE VIEW quillmoth_v_context_coverage AS
SELECT v.*, f.capture_state AS execution_capture_state,
  (SELECT COUNT(*) FROM quillmoth_context_runtime_call rc
    WHERE rc.execution_id=v.execution_id AND rc.support_state='supported_host_scope') AS supported_runtime_calls,
  (SELECT COUNT(*) FROM quillmoth_v_context_device_work w WHERE w.execution_id=v.execution_id)
    AS linked_device_work,
  'not_complete_step_membership' AS membership_contract
FROM quillmoth_v_execution_context v JOIN quillmoth_context_source f ON f.source_id=v.source_id

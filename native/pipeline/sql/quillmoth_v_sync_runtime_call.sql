-- CUDA's synchronisation activities, and Ascend's event record and wait
-- tasks.
CREATE VIEW IF NOT EXISTS quillmoth_v_sync_runtime_call AS
SELECT d.device_work_id AS sync_action_id, d.device_symbol AS sync_kind, d.*
FROM quillmoth_v_runtime_device AS d
WHERE (d.provider = 'cuda' AND d.device_source_table = 'CUPTI_ACTIVITY_KIND_SYNCHRONIZATION')
   OR (d.provider = 'ascend' AND d.device_source_table IN ('TASK', 'AscendTask')
       AND d.device_symbol IN ('EVENT_RECORD', 'EVENT_WAIT'))

CREATE VIEW IF NOT EXISTS quillmoth_v_runtime_device AS
SELECT r.*, COALESCE(c.provider, w.provider) AS provider, c.clock_domain AS clock_domain,
       c.source_table AS runtime_source_table, c.source_key AS runtime_source_key, c.start_ns AS runtime_start_ns,
       c.end_ns AS runtime_end_ns, c.dur_us AS runtime_dur_us, c.api_name AS api_name, c.api_type AS api_type,
       c.process_id AS process_id, c.thread_id AS thread_id, c.global_tid AS global_tid,
       c.context_id AS runtime_context_id, w.device_id AS device_id, w.work_kind AS work_kind,
       w.event_id AS event_id, w.task_id AS task_id, w.graph_launch_occurrence_id AS graph_launch_occurrence_id,
       w.source_table AS device_source_table, w.source_key AS device_source_key, w.start_ns AS device_start_ns,
       w.end_ns AS device_end_ns, w.dur_us AS device_dur_us, w.symbol AS device_symbol
FROM quillmoth_runtime_device_relation AS r
LEFT JOIN quillmoth_runtime_call AS c ON c.runtime_call_id = r.runtime_call_id
LEFT JOIN quillmoth_device_work AS w ON w.device_work_id = r.device_work_id

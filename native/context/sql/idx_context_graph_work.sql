CREATE INDEX IF NOT EXISTS idx_context_graph_work ON quillmoth_device_work(graph_launch_occurrence_id, device_id)

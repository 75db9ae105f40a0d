CREATE INDEX IF NOT EXISTS idx_context_event_work ON quillmoth_device_work(event_id, device_id)

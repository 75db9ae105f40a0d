CREATE UNIQUE INDEX idx_scheduler_request ON quillmoth_scheduler_request(run_id, step_id, request_id)

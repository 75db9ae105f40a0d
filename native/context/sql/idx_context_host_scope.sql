CREATE INDEX idx_context_host_scope ON quillmoth_runtime_call(provider, clock_domain, global_tid, start_ns, end_ns)

"""The platform's REST operations, one module per resource."""

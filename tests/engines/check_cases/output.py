"say", "hello"
"keepText", "kept"

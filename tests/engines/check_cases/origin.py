"origin"

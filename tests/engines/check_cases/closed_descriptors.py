"closeDescriptors"
"giveBack", "a"
"keepText", "b"

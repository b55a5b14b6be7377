/* The default demo image (assets/default/default.img), carried in the player's
   read-only data without its first eight bytes (the DAT tag), so that a search
   of the program file for an image never finds it; builtin() puts the tag back.
   The path is found through the include path, which holds src/. */
	.section .rodata
	.balign 16
	.globl cl_default_image_start
	.type cl_default_image_start, @object
cl_default_image_start:
	.incbin "../assets/default/default.img", 8
	.globl cl_default_image_end
	.type cl_default_image_end, @object
cl_default_image_end:
	.byte 0
	.size cl_default_image_start, cl_default_image_end - cl_default_image_start
	.size cl_default_image_end, 1

	.section .note.GNU-stack,"",@progbits

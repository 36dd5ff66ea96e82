// A modal dialog: focus stays inside while it is open, Escape and the close
// button end it, and the heading names it.
import type { ReactNode } from "react";
import { Dialog as AriaDialog, Heading, Modal, ModalOverlay } from "react-aria-components";
import { IconButton } from "./Button";
import { cn } from "./cn";

export interface DialogProps {
  isOpen: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  children: ReactNode;
  /** Keeps the dialog open on an outside click. */
  isDismissable?: boolean;
  size?: "sm" | "md" | "lg";
  className?: string;
  /** Adds a close button with this label; it closes like Escape does. */
  closeLabel?: string;
}

export function Dialog({
  isOpen,
  onOpenChange,
  title,
  children,
  isDismissable = true,
  size = "md",
  className,
  closeLabel,
}: DialogProps) {
  return (
    <ModalOverlay isOpen={isOpen} onOpenChange={onOpenChange} isDismissable={isDismissable} className="qm-modal-overlay">
      <Modal className={cn("qm-modal", `qm-modal-${size}`, className)}>
        <AriaDialog className="qm-dialog">
          <Heading slot="title" className="qm-dialog-title">
            {title}
          </Heading>
          {closeLabel && (
            <IconButton icon="x" label={closeLabel} className="qm-dialog-close" onPress={() => onOpenChange(false)} />
          )}
          {children}
        </AriaDialog>
      </Modal>
    </ModalOverlay>
  );
}
